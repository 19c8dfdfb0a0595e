// The resolution of an installation code with the gateway, before anything is installed: POST
// {"code"} to <gateway>/agent/v1/setup/resolve, which tells whether the code names its customer
// and site. Every error is a sentence for the customer. Any thread; it blocks.
#pragma once

#include <string>
#include <string_view>

#include "agent/internal/config/records.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/setupui/resolution.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"

namespace vls::setupui {

// The profile's CA as the only trust (TLS 1.2 at least), connections through `dialer`, then
// resolveWithClient.
base::Result<Resolution> resolveCode(const base::Context& ctx, const config::Config& cfg,
                                     const std::string& code, netpath::Dialer& dialer,
                                     const base::Clock& clock);

// One request over `client` to `server_url` (trailing "/" removed) within 15 s on `clock`;
// redirections are answers like any other status.
base::Result<Resolution> resolveWithClient(const base::Context& ctx, netpath::Transport& client,
                                           std::string_view server_url, const std::string& code,
                                           const base::Clock& clock);

}  // namespace vls::setupui
