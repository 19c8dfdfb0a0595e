// The opening message of the relay stream: the first text message that the agent sends on a
// session's relay WebSocket, {"type":"auth","token":"<stream token of the offer>"}.
#pragma once

#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vls::protocol {

struct ViewerAuth {
  std::string type = "auth";
  std::string token;
};

constexpr auto DescribeJson(base::json::Tag<ViewerAuth>) {
  namespace json = base::json;
  return json::Record<ViewerAuth>("ViewerAuth", json::Member("type", &ViewerAuth::type),
                                  json::Member("token", &ViewerAuth::token));
}

// The compact JSON text of the opening message for `token`. The token is a secret: callers send
// it and never log it.
base::Result<std::string> ViewerAuthMessage(std::string_view token);

}  // namespace vls::protocol
