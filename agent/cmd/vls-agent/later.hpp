// The entry points that the command hands its other roles to: the assistance mode's client and
// the secure helper process of a remote-control session. This version of the agent does not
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

// The secure helper, on the child's end of its pipe.
base::Error RunSecureWorker(platform::PipeEnd& pipe);

// The assistance mode's client.
struct AssistClient {
  std::string base_url;
  std::function<void(int state, const std::string& text)> OnState;
  base::Result<std::pair<std::string, std::string>> Join(const base::Context& ctx,
                                                         const std::string& code);  // ticket, name
  base::Error Run(const base::Context& ctx, const std::string& ticket);
};

}  // namespace vls::cmd::later
