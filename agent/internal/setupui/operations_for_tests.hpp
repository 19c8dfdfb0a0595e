// Scripted operations for the wizard's tests: each installation operation records its call and
// answers what the test set, the policy switch is a flag, the data directory is a folder of the
// test's own (the test writes the service's files there). Header-only.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/config/load.hpp"
#include "agent/internal/setupui/operations.hpp"

namespace vls::setupui::testing {

struct ScriptedService {
  std::mutex mu;
  std::vector<std::string> calls;  // "install CODE company/site", "retry ...", "upgrade 9.9.9", ...
  bool installed = false;
  std::string installedVersion = "1.0.0";
  bool unattended = false;
  base::Error installErr, uninstallErr, upgradeErr, repairErr, switchErr;
  bool rolledBack = false;
  std::optional<base::Result<Resolution>> resolution;  // none: bound to "Acme" / "Lyon"
  std::vector<std::string> resolvedCodes;
  std::vector<std::pair<std::string, std::uint32_t>> boxes;  // text, flags
  int boxAnswer = 7;                                         // No
  std::vector<std::optional<base::Time>> deadlines;          // each maintenance context's
  // Run inside install and retrySetup (the service's enrolment, say); may be empty.
  std::function<void()> onInstall;

  // Back to the defaults above (a test table's next case).
  void Reset() {
    std::lock_guard lock(mu);
    calls.clear();
    installed = false;
    installedVersion = "1.0.0";
    unattended = false;
    installErr = uninstallErr = upgradeErr = repairErr = switchErr = {};
    rolledBack = false;
    resolution.reset();
    resolvedCodes.clear();
    boxes.clear();
    boxAnswer = 7;
    deadlines.clear();
    onInstall = nullptr;
  }

  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

inline std::string Described(const config::SetupRequest& r) {
  return r.code + " " + r.customer.company_name + "/" + r.customer.site_name;
}

inline Operations ScriptedOperations(ScriptedService& svc, const config::Paths& paths,
                                     const base::Clock& clock) {
  Operations ops;
  ops.profile = [] {
    return base::Result<config::Config>(config::Config{"https://agent.velisto.test", ""});
  };
  ops.install = [&svc](const config::Config&, const config::SetupRequest& r) {
    svc.record("install " + Described(r));
    if (svc.onInstall) svc.onInstall();
    return svc.installErr;
  };
  ops.retrySetup = [&svc](const config::Config&, const config::SetupRequest& r) {
    svc.record("retry " + Described(r));
    if (svc.onInstall) svc.onInstall();
    return svc.installErr;
  };
  ops.installed = [&svc] { return svc.installed; };
  ops.installedVersion = [&svc] { return svc.installedVersion; };
  ops.uninstall = [&svc] {
    svc.record("uninstall");
    return svc.uninstallErr;
  };
  ops.upgrade = [&svc](const base::Context& ctx, const std::string& expected,
                       service::MaintenanceResult& result) {
    svc.record("upgrade " + expected);
    {
      std::lock_guard lock(svc.mu);
      svc.deadlines.push_back(ctx.Deadline());
    }
    result.rolled_back = svc.rolledBack;
    return svc.upgradeErr;
  };
  ops.repair = [&svc](const base::Context& ctx, service::MaintenanceResult&) {
    svc.record("repair");
    {
      std::lock_guard lock(svc.mu);
      svc.deadlines.push_back(ctx.Deadline());
    }
    return svc.repairErr;
  };
  ops.allowUnattended = [&svc] { return svc.unattended; };
  ops.setAllowUnattended = [&svc](bool on) {
    svc.record(on ? "unattended on" : "unattended off");
    if (svc.switchErr) return svc.switchErr;
    svc.unattended = on;
    return base::Error{};
  };
  ops.resolve = [&svc](const base::Context&, const config::Config&, const std::string& code) {
    std::lock_guard lock(svc.mu);
    svc.resolvedCodes.push_back(code);
    if (svc.resolution) return *svc.resolution;
    return base::Result<Resolution>(Resolution{true, "Acme", "Lyon"});
  };
  ops.messageBox = [&svc](platform::Hwnd, const std::string& text, std::uint32_t flags) {
    std::lock_guard lock(svc.mu);
    svc.boxes.emplace_back(text, flags);
    return svc.boxAnswer;
  };
  ops.paths = paths;
  ops.clock = &clock;
  ops.programVersion = "9.9.9";
  return ops;
}

// The files the service writes: its enrolled identity and its health.
inline config::State EnrolledState(std::string status = "ACTIVE") {
  config::State s;
  s.agent_id = "a-1";
  s.status = std::move(status);
  s.display_name = "PC-ACCUEIL";
  s.organization_name = "Acme";
  s.site_name = "Lyon";
  s.key_name = "k";
  return s;
}
inline config::Health HealthOf(std::string status, base::Time at, std::string agent = "a-1") {
  config::Health h;
  h.version = "9.9.9";
  h.agent_id = std::move(agent);
  h.status = std::move(status);
  h.updated_at = at;
  return h;
}

}  // namespace vls::setupui::testing
