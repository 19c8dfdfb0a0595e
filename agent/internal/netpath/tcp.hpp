// Plain TCP connections of the network path.
#pragma once

#include <string_view>

#include "agent/internal/netpath/stream.hpp"
#include "agent/internal/platform/host_names.hpp"

namespace vls::netpath {

// Connects to host:port, bound by `ctx` only: the host's address comes from `host_names` when
// it pins the name (null: no overrides), else from the system's resolver; each address is
// tried in turn. Errors read "dial tcp <host>:<port>: <reason>".
base::Result<Conn> DialTcp(const base::Context& ctx, const platform::HostNames* host_names,
                           std::string_view host, std::string_view port);

}  // namespace vls::netpath
