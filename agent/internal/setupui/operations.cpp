/*
 * Fills the wizard's table of operations with lambdas over one platform::System. The wizard calls
 * the table's entries and each lambda passes its arguments on to the service, policy or provision
 * code, handing back that code's result unchanged. State that can change, such as the registration
 * of the service or the unattended switch, is asked for at each call, while the paths and the
 * program version are fixed when the table is built.
 */
#include "agent/internal/setupui/operations.hpp"

#include "agent/internal/config/paths.hpp"
#include "agent/internal/policy/local_floor.hpp"
#include "agent/internal/provision/profile.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/uninstall_entry.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/version/version.hpp"

namespace vls::setupui {

Operations RealOperations(const platform::System& system) {
  // Copied into the lambdas, so the returned table refers to the caller's system and to nothing of
  // this call's stack.
  const platform::System* sys = &system;
  Operations ops;
  ops.profile = [] { return provision::Config(); };
  ops.install = [sys](const config::Config& cfg, const config::SetupRequest& request) {
    // Only the URL and the CA leave the profile here; retrySetup passes the whole of it.
    return service::Install(*sys, cfg.server_url, cfg.server_ca_pem, {}, request);
  };
  ops.retrySetup = [sys](const config::Config& cfg, const config::SetupRequest& request) {
    return service::RetrySetup(*sys, cfg, request);
  };
  ops.installed = [sys] { return service::Installed(*sys); };
  ops.installedVersion = [sys] { return service::InstalledVersion(*sys); };
  ops.uninstall = [sys] { return service::Uninstall(*sys); };
  ops.upgrade = [sys](const base::Context& ctx, const std::string& expected,
                      service::MaintenanceResult& result) {
    return service::Upgrade(*sys, ctx, expected, result);
  };
  ops.repair = [sys](const base::Context& ctx, service::MaintenanceResult& result) {
    return service::Repair(*sys, ctx, result);
  };
  ops.allowUnattended = [sys] { return policy::LocalFloor(*sys->registry).allow_unattended(); };
  ops.setAllowUnattended = [sys](bool on) {
    return policy::SetAllowUnattended(*sys->registry, on);
  };
  ops.resolve = systemResolver(system);
  ops.messageBox = [sys](platform::Hwnd owner, const std::string& text, std::uint32_t flags) {
    return MessageBox(*sys->user_interface, owner, std::string(kWizardTitle), text, flags);
  };
  // Computed once, unlike the calls above. `clock` is not assigned and keeps its default, the
  // system clock.
  ops.paths = config::ServicePaths(*system.environment);
  ops.programVersion = version::kProgram;
  return ops;
}

}  // namespace vls::setupui
