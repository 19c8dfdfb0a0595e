#include "agent/internal/core/agent/stream_url.hpp"

#include <string_view>

namespace vls::core {
namespace {

constexpr std::string_view kConnectPath = "/agent/v1/connect";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string pathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> streamURL(const std::string& gatewayURL, const std::string& sessionId) {
  if (sessionId.empty() || sessionId == "." || sessionId == "..") {
    return base::Fail(errBadSessionId);
  }
  std::string url = gatewayURL;
  size_t at = url.find(kConnectPath);
  if (at == std::string::npos) return url;
  url.replace(at, kConnectPath.size(), "/agent/v1/sessions/" + pathSegment(sessionId) + "/stream");
  return url;
}

}  // namespace vls::core
