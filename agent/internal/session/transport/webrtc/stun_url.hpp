// The STUN server the ICE agent is given: the first usable "stun:" URL (RFC 7064) of a list.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vls::session::webrtc {

struct StunServer {
  std::string host;  // a name or an address, IPv6 without brackets
  std::uint16_t port = 3478;
  friend bool operator==(const StunServer&, const StunServer&) = default;
};

// "stun:host", "stun:host:port", "stun:[v6]:port"; anything else ("stuns:", "turn:", a bad
// port, an empty host, a query) is not usable.
std::optional<StunServer> ParseStunUrl(std::string_view url);
std::optional<StunServer> FirstStunServer(const std::vector<std::string>& urls);

}  // namespace vls::session::webrtc
