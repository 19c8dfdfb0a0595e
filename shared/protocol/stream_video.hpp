// Video frames (kind 3): a 12-byte header and a payload.
//
//   offset 0  kind, 3
//          1  width (2 bytes, even, not zero)     3  height (2 bytes, even, not zero)
//          5  flags: bit 0 key frame, bit 1 empty frame (nothing changed), other bits zero
//          6  sequence number (4 bytes)
//         10  part index, from 0                 11  part count, at least 1
//         12  payload
//
// A whole frame is one part (index 0 of 1) whose payload is the encoded units, each preceded by
// its 4-byte length. An empty frame has bit 1 set, bit 0 clear, no payload and one part. A frame
// cut for the direct channel (SplitFrame) becomes several messages with the same header but for
// the part index and count, whose payloads are consecutive slices of the whole payload.
// Integers are little-endian.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::protocol {

inline constexpr std::size_t kVideoHeaderSize = 12;
inline constexpr std::uint8_t kVideoKeyFrame = 1u << 0;
inline constexpr std::uint8_t kVideoEmptyFrame = 1u << 1;

// One message of a video frame. `payload` is a view: of the caller's encoded units when building,
// of the parsed message after ParseVideoFrame.
struct VideoFrame {
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  std::uint8_t flags = 0;
  std::uint32_t seq = 0;
  std::uint8_t part = 0;
  std::uint8_t parts = 1;
  ByteView payload;
};

// Appends the 12-byte header of `frame` (its payload is not written).
void AppendVideoHeader(ByteBuffer& out, const VideoFrame& frame);

// Appends the header followed by the payload. The header is written as given: the caller (the
// video path) is the one that knows the frame is well formed.
void AppendVideoFrame(ByteBuffer& out, const VideoFrame& frame);

// Reads one video message. Errors: "trame vidéo invalide" (under 12 bytes or another kind),
// "entête vidéo invalide" (odd or zero size, unknown flags, a bad part index or count, or an
// empty frame that is not exactly one 12-byte part). The payload view points into `frame`.
base::Result<VideoFrame> ParseVideoFrame(ByteView frame);

}  // namespace vls::protocol
