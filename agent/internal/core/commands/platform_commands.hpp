// The Windows side of the command runner: every command type but WAKE_ON_LAN goes to its
// executor here, under the local policy floor read afresh for each command.
//
// runPlatform, by type:
//   REBOOT                   runReboot (the floor's reboot switch is checked there)
//   RUN_SCRIPT               terminal disabled: REJECTED, -1, "Scripts interdits sur ce poste
//                            (réglage local)."; otherwise runScript with the command id
//   SOFTWARE_UPDATE          updateSoftware, whatever the floor
//   SOFTWARE_INSTALL,        terminal disabled: REJECTED, -1, "Installation et désinstallation
//   SOFTWARE_UNINSTALL       de logiciels interdites sur ce poste (réglage local)."; otherwise
//                            installSoftware or uninstallSoftware
//   WINDOWS_UPDATE_SCAN,     the scan, whose result is stored (storeWindowsUpdates /
//   SOFTWARE_UPDATES_SCAN    storeSoftwareUpdates, as the runner stores its own scans); a
//                            non-empty `error` in it gives FAILED, -1, that text and no output;
//                            otherwise SUCCEEDED, 0, its description
//   WINDOWS_UPDATE_INSTALL   installUpdates with whether the floor disables reboots
//   anything else            REJECTED, -1, "Commande inconnue de cet agent."
// An executor this build does not have (left empty in the runner's commandExecutors) also gives
// "Commande inconnue de cet agent.", as do parameters of another type than the command's
// (ParseCommandParams never gives those).
//
// The technician's name handed to the executors is `issued_by` without the blanks around it,
// or "votre technicien" when nothing is left.
//
// Blocking, on the command runner's task; the executors and hooks are called on that task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/core/commands/command_executors.hpp"
#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/reboot_command.hpp"
#include "agent/internal/core/commands/reboot_request.hpp"
#include "agent/internal/core/commands/script_runner.hpp"
#include "agent/internal/platform/registry.hpp"
#include "base/context.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

// What the dispatch needs besides the executors. Plain value, built once with the runner.
struct platformDeps {
  std::shared_ptr<platform::Registry> registry;  // the local policy floor
  scriptDeps scripts;
  // Sends one intermediate result on the bound connection, if any (commandRunner::sendResult).
  resultSender sendResult;
  // The reboot prompt's entry point.
  rebootRun reboot;
  // Keep a scan's result (commandRunner::storeWindowsUpdates / storeSoftwareUpdates); may be
  // empty.
  std::function<void(agentv1::WindowsUpdates)> storeWindowsUpdates;
  std::function<void(agentv1::SoftwareUpdates)> storeSoftwareUpdates;
};

cmdOutcome runPlatform(const platformDeps& deps, const commandExecutors& executors,
                       const base::Context& ctx, const agentv1::AgentCommand& command,
                       const protocol::CommandParams& params);

// `issuedBy` trimmed, or "votre technicien" when that leaves nothing.
std::string technicianName(std::string_view issuedBy);

}  // namespace vls::core
