// A session's optional direct path to the viewer, beside the relay. The WebRTC link and the
// helper's forwarding link implement it; the relay connection and the service's bridge consume
// it. Its owner closes it, after those have returned.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/sync.hpp"

namespace vls::session {

using LinkBytes = std::vector<std::uint8_t>;

class Link {
 public:
  virtual ~Link() = default;

  // Ends the link once (later calls do nothing) and closes Done.
  virtual void Close() = 0;
  // Leaves the direct path for the rest of the session: Direct is false afterwards and a later
  // "DIRECT" path is never taken again. Repeated calls do nothing more; never blocks.
  virtual void Demote() = 0;
  // Frames are to go over the direct path now.
  virtual bool Direct() const = 0;
  // Closed when the link is closed.
  virtual const base::Event& Done() const = 0;
  // Input event texts that arrived over the direct path.
  virtual base::Queue<LinkBytes>& Inputs() = 0;
  // Signalling messages (JSON) that must reach the viewer over the relay.
  virtual base::Queue<LinkBytes>& Outbound() = 0;
  // Sends one binary frame over the direct path; true only when the whole frame was accepted
  // there. False (also when not direct): the caller sends it over the relay itself.
  virtual bool SendFrame(std::span<const std::uint8_t> frame) = 0;
  // The mark of a frame SendFrame accepted; nothing when not direct.
  virtual void SendMark(std::span<const std::uint8_t> mark) = 0;
  // One signalling message from the viewer; does not wait for the link to act on it.
  virtual void Signal(std::span<const std::uint8_t> message) = 0;
};

// Why a session ended, as the gateway is told.
namespace end_reason {
inline constexpr std::string_view kConnectTimeout = "CONNECT_TIMEOUT";
inline constexpr std::string_view kViewerDisconnected = "VIEWER_DISCONNECTED";
inline constexpr std::string_view kExpired = "EXPIRED";
inline constexpr std::string_view kDeviceReboot = "DEVICE_REBOOT";
inline constexpr std::string_view kUserTerminated = "USER_TERMINATED";
inline constexpr std::string_view kAgentClosed = "AGENT_CLOSED";
inline constexpr std::string_view kWindowsLogon = "WINDOWS_LOGON";
}  // namespace end_reason

}  // namespace vls::session
