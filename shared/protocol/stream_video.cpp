/*
 * Writes and reads single video messages. Writing copies the fields out unchecked, while
 * ParseVideoFrame reads them at fixed offsets and then has ValidHeader judge them together.
 * Joining the parts of a cut frame is left to the caller.
 */
#include "shared/protocol/stream_video.hpp"

namespace vls::protocol {
namespace {

bool ValidHeader(const VideoFrame& f, std::size_t message_size) {
  if (f.w == 0 || f.w % 2 != 0 || f.h == 0 || f.h % 2 != 0) return false;
  // Only bits 0 and 1 are defined, so 3 is the highest value that passes here.
  if (f.flags >= 4) return false;
  // The index counts from 0: part 2 of 3 passes, part 1 of 1 does not.
  if (f.parts < 1 || f.part >= f.parts) return false;
  // "Nothing changed" carries nothing: no key frame, no payload, no parts.
  if ((f.flags & kVideoEmptyFrame) == 0) return true;
  return (f.flags & kVideoKeyFrame) == 0 && message_size == kVideoHeaderSize && f.parts == 1;
}

}  // namespace

void AppendVideoHeader(ByteBuffer& out, const VideoFrame& frame) {
  out.push_back(kVideoFrameKind);
  detail::AppendU16(out, frame.w);
  detail::AppendU16(out, frame.h);
  out.push_back(frame.flags);
  detail::AppendU32(out, frame.seq);
  out.push_back(frame.part);
  out.push_back(frame.parts);
}

void AppendVideoFrame(ByteBuffer& out, const VideoFrame& frame) {
  out.reserve(out.size() + kVideoHeaderSize + frame.payload.size());
  AppendVideoHeader(out, frame);
  detail::AppendBytes(out, frame.payload);
}

base::Result<VideoFrame> ParseVideoFrame(ByteView frame) {
  if (frame.size() < kVideoHeaderSize || frame[0] != kVideoFrameKind) {
    return base::Fail(base::New("trame vidéo invalide"));
  }
  VideoFrame parsed{
      .w = detail::ReadU16(frame, 1),
      .h = detail::ReadU16(frame, 3),
      .flags = frame[5],
      .seq = detail::ReadU32(frame, 6),
      .part = frame[10],
      .parts = frame[11],
      .payload = frame.subspan(kVideoHeaderSize),
  };
  // The rules run after the fields are read because some tie several together, such as the flags
  // to the message size.
  if (!ValidHeader(parsed, frame.size())) return base::Fail(base::New("entête vidéo invalide"));
  return parsed;
}

}  // namespace vls::protocol
