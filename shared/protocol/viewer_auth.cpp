/*
 * Builds the opening message by serialising a ViewerAuth whose `type` keeps its default.
 */
#include "shared/protocol/viewer_auth.hpp"

#include "base/json.hpp"

namespace vls::protocol {

base::Result<std::string> ViewerAuthMessage(std::string_view token) {
  return base::json::Marshal(ViewerAuth{.token = std::string(token)});
}

}  // namespace vls::protocol
