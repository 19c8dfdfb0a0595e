// The software executors: updates of the installed applications found and applied with winget
// (winget.hpp), installations from winget's catalogue, and silent removals through the
// programs' own uninstallers as the uninstall registry names them (inventory/uninstall.hpp).
//
//   scanSoftware        "upgrade --include-unknown" (600 s), its tables read, ids that winget
//                       cut ("…") resolved once through "export" into a file of the commands
//                       folder (600 s; the file deleted on every way out), rows of other sources
//                       than winget left out, at most 500. The caller stores the result.
//   updateSoftware      all packages (6,600 s, last 60 lines), or the ids one by one within a
//                       budget of 6,600 s for the whole command and 1,800 s each, one line per id
//                       and the last 15 lines of each failure as details.
//   installSoftware     "install --id <id> --exact --source winget --scope machine" (1,800 s).
//   uninstallSoftware   the entry read afresh and compared with the name the technician saw,
//                       its uninstaller run in the system folder (900 s), MSI codes read, then
//                       the entry watched every 3 s for up to 120 s until it is gone.
// Every executor that may have changed the installed software asks for an inventory refresh
// and then a software scan on its way out. Every French text is in software.cpp.
//
// Blocking, on the command runner's task (one at a time); the waits are timed on the clock of
// `winget.process`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/winget.hpp"
#include "agent/internal/platform/registry.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

inline constexpr base::Duration kWingetScanLimit = std::chrono::seconds(600);
inline constexpr base::Duration kUpdateAllLimit = std::chrono::seconds(6600);
inline constexpr base::Duration kUpdateBudget = std::chrono::seconds(6600);
inline constexpr base::Duration kUpdateOneLimit = std::chrono::seconds(1800);
inline constexpr base::Duration kInstallLimit = std::chrono::seconds(1800);
inline constexpr base::Duration kUninstallLimit = std::chrono::seconds(900);
inline constexpr base::Duration kUninstallPoll = std::chrono::seconds(3);
inline constexpr base::Duration kUninstallWatch = std::chrono::seconds(120);
inline constexpr size_t kMaxSoftwareUpdates = 500;

// What the software executors need. Plain value.
struct softwareDeps {
  wingetDeps winget;
  std::shared_ptr<platform::Registry> registry;  // the uninstall entries
  // The commands folder (commandRunner::scriptDir), for the export file.
  std::function<base::Result<std::filesystem::path>()> scriptDir;
  std::function<void()> refreshInventory;     // commandRunner::refreshInventory
  std::function<void()> requestSoftwareScan;  // commandRunner::requestSoftwareScan
};

agentv1::SoftwareUpdates scanSoftware(const softwareDeps& deps, const base::Context& ctx);

// The scan's error as it is, "Logiciels à jour : aucune mise à jour proposée par winget." or
// one line per entry under a heading with their count.
std::string describeSoftwareUpdates(const agentv1::SoftwareUpdates& updates);

cmdOutcome updateSoftware(const softwareDeps& deps, const base::Context& ctx,
                          const protocol::SoftwareUpdateParams& params);
cmdOutcome installSoftware(const softwareDeps& deps, const base::Context& ctx,
                           const protocol::SoftwareInstallParams& params);
cmdOutcome uninstallSoftware(const softwareDeps& deps, const base::Context& ctx,
                             const protocol::SoftwareUninstallParams& params);

// The valid PackageIdentifier values of a winget export file, in file order; none for a text
// that is not such a file.
std::vector<std::string> exportIDs(std::string_view exportFile);
// The rows with their cut ids replaced by the one exported id they begin (without regard to
// case), rows cut to no or several ids dropped; whole ids kept as they are.
std::vector<wingetRow> resolveIDs(std::vector<wingetRow> rows,
                                  const std::vector<std::string>& exported);

}  // namespace vls::core
