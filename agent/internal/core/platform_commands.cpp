/*
 * Turns one gateway command into a call of the platform dependency that carries it out, and its
 * result into an outcome. runPlatform reads the local floor first, then matches the command's type
 * and takes the parameter alternative that belongs to it. Parameters of another kind, or a
 * dependency tested here and left unset, give the same rejection as an unknown type. Scripts,
 * installs and uninstalls are stopped here by the floor, while reboots and update installations
 * receive it as an argument.
 */
#include "agent/internal/core/platform_commands.hpp"

#include "agent/internal/policy/local_floor.hpp"
#include "base/unicode.hpp"

namespace vls::core {
namespace {

constexpr const char* kScriptsForbidden = "Scripts interdits sur ce poste (réglage local).";
constexpr const char* kSoftwareForbidden =
    "Installation et désinstallation de logiciels interdites sur ce poste (réglage local).";

template <typename Updates, typename Scan, typename Describe>
cmdOutcome scanOutcome(const base::Context& ctx, const Scan& scan, const Describe& describe) {
  // Both functions are needed before the scan starts: a result that could not be described would
  // be of no use.
  if (!scan || !describe) return rejected(kUnknownCommandText);
  Updates updates = scan(ctx);
  // A scan reports its failure inside its result, so a non-empty error text fails the command
  // whatever else was filled in.
  if (!updates.error().empty()) return failed(updates.error());
  return succeeded(describe(updates));
}

}  // namespace

// Blank input counts as no name: "  " gives "votre technicien", while " x " gives "x".
std::string technicianName(std::string_view issuedBy) {
  std::string_view name = base::TrimSpace(issuedBy);
  return name.empty() ? std::string("votre technicien") : std::string(name);
}

cmdOutcome runPlatform(const platformDeps& deps, const base::Context& ctx,
                       const agentv1::AgentCommand& command,
                       const protocol::CommandParams& params) {
  // The registry is dereferenced for every type of command, so it must be set even where no floor
  // applies.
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
    if (!p || !deps.updateSoftware) return rejected(kUnknownCommandText);
    return deps.updateSoftware(ctx, *p);
  }
  if (type == protocol::kCommandSoftwareInstall) {
    const auto* p = std::get_if<protocol::SoftwareInstallParams>(&params);
    if (!p) return rejected(kUnknownCommandText);
    // The floor comes before the dependency test, so a forbidden workstation names the local
    // setting even when it has no installer.
    if (floor.disable_terminal()) return rejected(kSoftwareForbidden);
    if (!deps.installSoftware) return rejected(kUnknownCommandText);
    return deps.installSoftware(ctx, *p);
  }
  if (type == protocol::kCommandSoftwareUninstall) {
    const auto* p = std::get_if<protocol::SoftwareUninstallParams>(&params);
    if (!p) return rejected(kUnknownCommandText);
    if (floor.disable_terminal()) return rejected(kSoftwareForbidden);
    if (!deps.uninstallSoftware) return rejected(kUnknownCommandText);
    return deps.uninstallSoftware(ctx, *p);
  }
  if (type == protocol::kCommandWindowsUpdateScan) {
    return scanOutcome<agentv1::WindowsUpdates>(ctx, deps.scanUpdates, deps.describeUpdates);
  }
  if (type == protocol::kCommandSoftwareUpdatesScan) {
    return scanOutcome<agentv1::SoftwareUpdates>(ctx, deps.scanSoftware,
                                                 deps.describeSoftwareUpdates);
  }
  if (type == protocol::kCommandWindowsUpdateInstall) {
    const auto* p = std::get_if<protocol::UpdateInstallParams>(&params);
    if (!p || !deps.installUpdates) return rejected(kUnknownCommandText);
    return deps.installUpdates(ctx, *p, floor.disable_reboot(), technician);
  }
  return rejected(kUnknownCommandText);
}

}  // namespace vls::core
