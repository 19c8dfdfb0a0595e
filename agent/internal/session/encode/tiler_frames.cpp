/*
 * Hands the tiler's results on as optional frames: a buffer without bytes becomes an empty
 * optional, so "nothing to send" is told apart from both an error and a frame.
 */
#include "agent/internal/session/encode/tiler_frames.hpp"

namespace vls::session {

base::Result<std::optional<Frame>> TilerFrames::FrameOf(std::span<const std::uint8_t> picture,
                                                        std::int32_t stride, std::int32_t width,
                                                        std::int32_t height, bool full) {
  base::Result<protocol::ByteBuffer> frame = tiler_->frame(picture, stride, width, height, full);
  if (!frame) return base::Fail(frame.error());
  // No bytes: no tile changed.
  if (frame->empty()) return std::optional<Frame>();
  // Moved out of the local result, so the frame's bytes are not copied.
  return std::optional<Frame>(std::move(*frame));
}

std::optional<Frame> TilerFrames::Empty() {
  protocol::ByteBuffer frame = tiler_->empty();
  if (frame.empty()) return std::nullopt;
  return frame;
}

}  // namespace vls::session
