// Windows updates, through the Windows Update Agent's COM objects driven by two PowerShell
// scripts of the agent's own (windows_update_scripts.cpp), run hidden by runPowerShell.
//
// scanUpdates: the scan script ("recherche-mises-a-jour", 30 minutes) prints the pending
// updates as one JSON array; the result has checked_at = now whatever happens, at most 200
// updates, or the error "Réponse de Windows Update illisible." (an output that is not such an
// array: no update is kept) or "Recherche Windows Update impossible : " + the first line of the
// run's error text and output (250 characters). The caller stores it.
//
// installUpdates, the WINDOWS_UPDATE_INSTALL executor: the installation script
// ("installation-mises-a-jour", 110 minutes) installs every pending update or the listed KB
// articles and ends with the marker "REDEMARRAGE=0|1"; the outcome is the run's, its output the
// per-update lines without the marker. A rescan is asked for in every case. When Windows wants a
// restart, a note is appended ("(non demandé)" unless reboot is "if_needed"; "interdit sur ce
// poste" when the floor disables reboots) or the outcome gets an after-action that starts the
// reboot prompt (5 minutes, postponable) on a task of its own, so the runner is free at once.
//
// Blocking, on the command runner's task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/reboot_request.hpp"
#include "agent/internal/core/commands/script_runner.hpp"
#include "base/context.hpp"
#include "base/task.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

inline constexpr std::string_view kScanScriptName = "recherche-mises-a-jour";
inline constexpr std::string_view kInstallScriptName = "installation-mises-a-jour";
inline constexpr base::Duration kScanScriptLimit = std::chrono::minutes(30);
inline constexpr base::Duration kInstallScriptLimit = std::chrono::minutes(110);
inline constexpr size_t kMaxPendingUpdates = 200;
inline constexpr base::Duration kUpdatesRestartDelay = std::chrono::minutes(5);

// What the Windows Update executors need. Plain value; `restarts` holds the tasks of the
// restart notices (they end with the runner's context, and are joined when the group goes).
struct windowsUpdateDeps {
  scriptDeps scripts;                 // the clock is scripts.process.clock
  std::function<void()> requestScan;  // commandRunner::requestScan
  rebootRun reboot;                   // the reboot prompt
  std::shared_ptr<base::TaskGroup> restarts;
};

// The scripts' bodies (after the agent's header), as written to their files.
std::string scanScript();
std::string installScript(const std::vector<std::string>& kbs);

agentv1::WindowsUpdates scanUpdates(const windowsUpdateDeps& deps, const base::Context& ctx);

// The scan script's output read into `result`: its pending updates, at most 200, or the error
// "Réponse de Windows Update illisible." when it is not one JSON array of updates.
void readScanOutput(std::string_view output, agentv1::WindowsUpdates& result);
// The installation script's output without its restart marker: CR LF made LF, the marker lines
// dropped, trimmed.
std::string withoutRestartMarker(std::string_view raw);

// "Poste à jour : aucune mise à jour disponible." or the count, the security count and one
// bullet line per update.
std::string describeUpdates(const agentv1::WindowsUpdates& updates);

cmdOutcome installUpdates(const windowsUpdateDeps& deps, const base::Context& ctx,
                          const protocol::UpdateInstallParams& params, bool rebootDisabled,
                          const std::string& technician);

// The message Windows shows with the restart after updates.
std::string updatesShutdownMessage(std::string_view technician);

}  // namespace vls::core
