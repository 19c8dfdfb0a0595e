// A proxy's reply to CONNECT, read from the bytes received so far. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::netpath {

// The most a reply's head may take before the tunnel is given up.
inline constexpr size_t kMaxReplyHead = 64 * 4096;

struct ProxyReply {
  int code = 0;
  std::string text;  // "407 Proxy Authentication Required"
  std::string rest;  // the bytes after the head: the destination's
};

// The reply once its head (status line and headers up to the empty line, CRLF or bare LF) is
// whole in `received`, nullopt before; fails when its status line is not
// "HTTP/1.x <3 digits> <reason>".
base::Result<std::optional<ProxyReply>> parseProxyReply(std::string_view received);

}  // namespace vls::netpath
