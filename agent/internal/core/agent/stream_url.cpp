/*
 * Builds a session's stream URL by swapping the connect path inside the gateway URL.
 */
#include "agent/internal/core/agent/stream_url.hpp"

#include <string_view>

#include "agent/internal/netpath/path_segment.hpp"

namespace vls::core {
namespace {

constexpr std::string_view kConnectPath = "/agent/v1/connect";

}  // namespace

base::Result<std::string> streamURL(const std::string& gatewayURL, const std::string& sessionId) {
  // Escaping leaves dots as they are, so ".." must be refused here.
  if (!netpath::NamesOneSegment(sessionId)) return base::Fail(errBadSessionId);
  std::string url = gatewayURL;
  size_t at = url.find(kConnectPath);
  if (at == std::string::npos) return url;
  // Text after the match stays: "/agent/v1/connect?x=1" with id "a b" gives
  // "/agent/v1/sessions/a%20b/stream?x=1".
  url.replace(at, kConnectPath.size(),
              "/agent/v1/sessions/" + netpath::EscapePathSegment(sessionId) + "/stream");
  return url;
}

}  // namespace vls::core
