/*
 * Decides whether a received frame can be acted on by pairing its type with one payload, and
 * builds the frame that announces or withdraws a restart.
 */
#include "agent/internal/helpdesk/frames.hpp"

#include <utility>

namespace vls::helpdesk {

bool HasPayload(const Frame& frame) {
  const std::string_view type = frame.Type;
  if (type == kFrameInfo) return frame.Info.has_value();
  // Chats is a plain list, so a missing key and an empty list look the same here.
  if (type == kFrameChats) return true;
  if (type == kFrameNotice) return frame.Notice.has_value();
  if (type == kFrameResult) return frame.Result.has_value();
  if (type == kFrameReboot) return frame.Reboot.has_value();
  if (type == kFrameSubmit) return frame.Submit.has_value();
  if (type == kFrameReply) return frame.Reply.has_value();
  if (type == kFrameRead) return !frame.Read.empty();
  if (type == kFrameRebootChoice) return frame.Choice.has_value();
  return false;
}

Frame RebootFrame(RebootNotice notice) {
  Frame frame;
  frame.Type = std::string(kFrameReboot);
  frame.Reboot = std::move(notice);
  return frame;
}

}  // namespace vls::helpdesk
