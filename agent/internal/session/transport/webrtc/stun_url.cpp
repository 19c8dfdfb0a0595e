/*
 * Reads a URL from the left, scheme, then host, then optional port, and gives nullopt at the first
 * part that does not fit. FirstStunServer tries a list in order and stops at the first success, so
 * unusable entries are skipped without a report.
 */
#include "agent/internal/session/transport/webrtc/stun_url.hpp"

#include <charconv>

namespace vls::session::webrtc {

std::optional<StunServer> ParseStunUrl(std::string_view url) {
  constexpr std::string_view kScheme = "stun:";
  // A bare "stun:" is refused here too, so rest below has at least one character and front() is
  // valid.
  if (url.size() <= kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.find_first_of("?/@ ") != std::string_view::npos) return std::nullopt;
  StunServer server;
  std::string_view port;
  if (rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    server.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      // A second colon means an IPv6 address without brackets, where host and port cannot be told
      // apart.
      if (rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      port = rest.substr(colon + 1);
      if (port.empty()) return std::nullopt;
      rest = rest.substr(0, colon);
    }
    if (rest.empty()) return std::nullopt;
    server.host = std::string(rest);
  }
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses "12x". 65536 fits an unsigned, so only the range test stops it from
    // being cast to port 0.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    server.port = static_cast<std::uint16_t>(value);
  }
  return server;
}

std::optional<StunServer> FirstStunServer(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (auto server = ParseStunUrl(url)) return server;
  }
  return std::nullopt;
}

}  // namespace vls::session::webrtc
