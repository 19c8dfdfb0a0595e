/*
 * Turns a connection state into a fixed lowercase word; the returned views point at string
 * literals, so they never dangle.
 */
#include "agent/internal/session/transport/webrtc/stack.hpp"

namespace vls::session::webrtc {

std::string_view ConnectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::kNew:
      return "new";
    case ConnectionState::kConnecting:
      return "connecting";
    case ConnectionState::kConnected:
      return "connected";
    case ConnectionState::kDisconnected:
      return "disconnected";
    case ConnectionState::kFailed:
      return "failed";
    case ConnectionState::kClosed:
      return "closed";
  }
  // Reached by a value that matches no case, such as a cast integer.
  return "unknown";
}

}  // namespace vls::session::webrtc
