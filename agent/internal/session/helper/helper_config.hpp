// The session helper's start block: the payload of the first message "S" that the service writes
// on the helper pipe. Members in the service's order; a missing one reads as empty, an unknown
// one is ignored.
#pragma once

#include <string>

#include "agent/internal/session/start_params.hpp"
#include "base/json.hpp"

namespace vls::session {

struct HelperConfig {
  StartParams start;
  std::string stream_url;      // wss URL of the session stream
  std::string ca_pem;          // the gateway CA: the stream's only trust roots
  std::string token;           // the offer's stream token
  bool direct = false;         // the service holds a direct link: the helper uses a pipeLink
  bool secure_broker = false;  // secure-desktop requests go through the service
};

constexpr auto DescribeJson(base::json::Tag<HelperConfig>) {
  namespace json = base::json;
  return json::Record<HelperConfig>(
      "HelperConfig", json::Member("start", &HelperConfig::start),
      json::Member("stream_url", &HelperConfig::stream_url),
      json::Member("ca_pem", &HelperConfig::ca_pem), json::Member("token", &HelperConfig::token),
      json::Member("direct", &HelperConfig::direct, json::kOmitEmpty),
      json::Member("secure_broker", &HelperConfig::secure_broker, json::kOmitEmpty));
}

}  // namespace vls::session
