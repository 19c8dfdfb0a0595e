// The entry points that the command hands its other roles to: installation and maintenance,
// the setup wizard and its message boxes, the assistance mode, the tray and the two helper
// processes of a remote-control session. This version of the agent does not have them yet: each
// one here fails with kNotAvailable (or reports "nothing found"), so the command's own rules
// (flags, checks, texts, exit codes) already hold. They move to their packages (service,
// setupui, assist, helpdesk, session) as those are built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/internal/platform/named_pipes.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::cmd::later {

// "<what> n'est pas encore disponible dans cette version de l'agent"
base::Error NotAvailable(std::string_view what);

// Installation and maintenance.
inline const base::Error errDeleteOnReboot =
    base::New("les derniers fichiers seront supprimés au prochain redémarrage");

struct MaintenanceResult {
  std::string operation;
  std::string version;
  std::string previous_version;
  std::string agent_id;
  bool success = false;
  bool rolled_back = false;
  std::string error;
  base::Time completed_at;
};

constexpr auto DescribeJson(base::json::Tag<MaintenanceResult>) {
  namespace json = base::json;
  return json::Record<MaintenanceResult>(
      "MaintenanceResult",  //
      json::Member("operation", &MaintenanceResult::operation),
      json::Member("version", &MaintenanceResult::version),
      json::Member("previous_version", &MaintenanceResult::previous_version, json::kOmitEmpty),
      json::Member("agent_id", &MaintenanceResult::agent_id, json::kOmitEmpty),
      json::Member("success", &MaintenanceResult::success),
      json::Member("rolled_back", &MaintenanceResult::rolled_back),
      json::Member("error", &MaintenanceResult::error, json::kOmitEmpty),
      json::Member("completed_at", &MaintenanceResult::completed_at));
}

base::Error Install(const std::string& server_url, const std::string& ca_pem,
                    const std::filesystem::path& token_file);
base::Error Uninstall();
base::Error Upgrade(const base::Context& ctx, const std::string& expected_version,
                    MaintenanceResult& result);
base::Error Repair(const base::Context& ctx, MaintenanceResult& result);

// The setup wizard.
base::Error RunSetupWizard();

// The help desk.
bool OpenFormInSession();
// The tray and the session helpers, on the child's end of their pipe.
base::Error RunTray(platform::PipeEnd& pipe);
base::Error RunHelper(platform::PipeEnd& pipe);
base::Error RunSecureWorker(platform::PipeEnd& pipe);

// The assistance mode: its client and its window.
struct AssistClient {
  std::string base_url;
  std::function<void(int state, const std::string& text)> OnState;
  base::Result<std::pair<std::string, std::string>> Join(const base::Context& ctx,
                                                         const std::string& code);  // ticket, name
  base::Error Run(const base::Context& ctx, const std::string& ticket);
};
struct AssistHooks {
  std::function<base::Result<std::string>(const base::Context&, const std::string& code)> Join;
  std::function<base::Error(const base::Context&,
                            std::function<void(int state, const std::string& text)>)>
      Run;
};
base::Error RunAssistWindow(const AssistHooks& hooks);

}  // namespace vls::cmd::later
