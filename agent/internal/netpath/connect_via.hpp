// The HTTP CONNECT exchange with a proxy.
#pragma once

#include <boost/url/url.hpp>
#include <string>
#include <string_view>

#include "agent/internal/netpath/stream.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "base/clock.hpp"

namespace vls::netpath {

// The proxy's host:port: the port of the URL, else 443 for "https", else 80; an IPv6 host in
// brackets.
std::string proxyHostPort(const boost::urls::url& proxy);

// Opens a tunnel to `address` (host:port) through `proxy`: plain TCP to the proxy (never TLS,
// whatever the scheme), "CONNECT address HTTP/1.1" with Basic credentials when the URL has a
// user name, and the reply read through a 4096-byte buffer. The exchange is bound by the
// context's deadline, or by 30 s on `clock` when it has none. On status 200 the stream reaches
// the destination, bytes that came with the reply first. Any other status gives
// "proxy <host field of the URL> : <code and reason>"; the credentials never appear in an error.
base::Result<Conn> connectVia(const base::Context& ctx, const boost::urls::url& proxy,
                              std::string_view address, const platform::HostNames* host_names,
                              const base::Clock& clock);

}  // namespace vls::netpath
