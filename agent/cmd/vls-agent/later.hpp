// The entry points that the command hands its other roles to: the assistance mode, the tray
// and the two helper processes of a remote-control session. This version of the agent does not
// have them yet: each one here fails with kNotAvailable (or reports "nothing found"), so the
// command's own rules (flags, checks, texts, exit codes) already hold. They move to their packages
// (assist, helpdesk, session) as those are built.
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

// The help desk.
bool OpenFormInSession();
// The tray and the session helper, on the child's end of their pipe.
base::Error RunTray(platform::PipeEnd& pipe);
base::Error RunHelper(platform::PipeEnd& pipe);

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
