/*
 * Turns one command into one outcome by comparing its type with the known names in turn. The
 * policy floor and the technician's name are worked out first, then the matching branch checks
 * that the parameters have the expected type and that an executor is present before calling it.
 * The two scans share one helper, and so do software installation and removal. No state is kept
 * here between commands.
 */
#include "agent/internal/core/commands/platform_commands.hpp"

#include "agent/internal/policy/local_floor.hpp"
#include "base/unicode.hpp"

namespace vls::core {
namespace {

constexpr const char* kScriptsForbidden = "Scripts interdits sur ce poste (réglage local).";
constexpr const char* kSoftwareForbidden =
    "Installation et désinstallation de logiciels interdites sur ce poste (réglage local).";

// Updates cannot be deduced from the arguments, so callers name it explicitly; the other types
// follow from the hooks passed in.
template <typename Updates, typename Scan, typename Describe, typename Store>
cmdOutcome scanOutcome(const base::Context& ctx, const Scan& scan, const Describe& describe,
                       const Store& store) {
  // Both hooks are checked before scanning, so no scan is run whose result could not be described.
  if (!scan || !describe) return rejected(kUnknownCommandText);
  Updates updates = scan(ctx);
  // Storing comes before the error check so that a failed scan is recorded too.
  if (store) store(updates);
  if (!updates.error().empty()) return failed(updates.error());
  return succeeded(describe(updates));
}

// Installing or removing software: refused when the floor disables the terminal.
template <typename Params, typename Run>
cmdOutcome softwareChange(const base::Context& ctx, const Run& run,
                          const protocol::CommandParams& params, bool terminalDisabled) {
  const auto* p = std::get_if<Params>(&params);
  if (!p) return rejected(kUnknownCommandText);
  // The order decides the message: parameters of the wrong type are an unknown command even under
  // a disabled terminal, while a forbidden change is reported as forbidden even when there is no
  // executor for it.
  if (terminalDisabled) return rejected(kSoftwareForbidden);
  if (!run) return rejected(kUnknownCommandText);
  return run(ctx, *p);
}

}  // namespace

std::string technicianName(std::string_view issuedBy) {
  std::string_view name = base::TrimSpace(issuedBy);
  return name.empty() ? std::string("votre technicien") : std::string(name);
}

cmdOutcome runPlatform(const platformDeps& deps, const commandExecutors& executors,
                       const base::Context& ctx, const agentv1::AgentCommand& command,
                       const protocol::CommandParams& params) {
  // The registry is dereferenced before the type is looked at, so it must not be null even for
  // commands that ignore the floor.
  const agentv1::LocalFloor floor = policy::LocalFloor(*deps.registry);
  const std::string technician = technicianName(command.issued_by());
  const std::string& type = command.type();

  if (type == protocol::kCommandReboot) {
    const auto* p = std::get_if<protocol::RebootParams>(&params);
    if (!p || !deps.reboot) return rejected(kUnknownCommandText);
    return runReboot(deps.reboot, deps.sendResult, ctx, command, *p, floor, technician);
  }
  if (type == protocol::kCommandRunScript) {
    const auto* p = std::get_if<protocol::ScriptParams>(&params);
    if (!p) return rejected(kUnknownCommandText);
    if (floor.disable_terminal()) return rejected(kScriptsForbidden);
    return runScript(deps.scripts, ctx, command.command_id(), *p);
  }
  if (type == protocol::kCommandSoftwareUpdate) {
    const auto* p = std::get_if<protocol::SoftwareUpdateParams>(&params);
    if (!p || !executors.updateSoftware) return rejected(kUnknownCommandText);
    return executors.updateSoftware(ctx, *p);
  }
  if (type == protocol::kCommandSoftwareInstall) {
    return softwareChange<protocol::SoftwareInstallParams>(ctx, executors.installSoftware, params,
                                                           floor.disable_terminal());
  }
  if (type == protocol::kCommandSoftwareUninstall) {
    return softwareChange<protocol::SoftwareUninstallParams>(ctx, executors.uninstallSoftware,
                                                             params, floor.disable_terminal());
  }
  if (type == protocol::kCommandWindowsUpdateScan) {
    // The parameters are not examined for a scan, so their type cannot cause a rejection.
    return scanOutcome<agentv1::WindowsUpdates>(
        ctx, executors.scanUpdates, executors.describeUpdates, deps.storeWindowsUpdates);
  }
  if (type == protocol::kCommandSoftwareUpdatesScan) {
    return scanOutcome<agentv1::SoftwareUpdates>(
        ctx, executors.scanSoftware, executors.describeSoftwareUpdates, deps.storeSoftwareUpdates);
  }
  if (type == protocol::kCommandWindowsUpdateInstall) {
    const auto* p = std::get_if<protocol::UpdateInstallParams>(&params);
    if (!p || !executors.installUpdates) return rejected(kUnknownCommandText);
    // A disabled reboot does not refuse the installation; the flag is handed on for the executor
    // to apply.
    return executors.installUpdates(ctx, *p, floor.disable_reboot(), technician);
  }
  // WAKE_ON_LAN ends here as well, having no branch above.
  return rejected(kUnknownCommandText);
}

}  // namespace vls::core
