// Cutting frames for the direct channel: the first two bytes choose the message limit, the rest
// is the frame. Every message respects the limit and the pieces put together give the frame back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/protocol/stream_split.hpp"
#include "shared/protocol/stream_tile.hpp"
#include "shared/protocol/stream_video.hpp"

namespace {

using namespace vls::protocol;

// Aborts in any build, unlike assert, which NDEBUG removes; the fuzzer records the abort as a
// crash with its input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Needs the parts in sending order: index i must sit at position i and state the full count. The
// joined payloads must then equal the original's, which catches lost, repeated or shifted bytes.
void CheckVideo(ByteView frame, const std::vector<ByteBuffer>& parts) {
  auto whole = ParseVideoFrame(frame);
  Check(whole.has_value());
  ByteBuffer joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = ParseVideoFrame(parts[i]);
    Check(part && part->part == i && part->parts == parts.size() && part->seq == whole->seq);
    joined.insert(joined.end(), part->payload.begin(), part->payload.end());
  }
  Check(std::equal(joined.begin(), joined.end(), whole->payload.begin(), whole->payload.end()));
}

void CheckTiles(ByteView frame, const std::vector<ByteBuffer>& parts) {
  auto whole = ParseFrame(frame);
  Check(whole.has_value());
  // Runs on across messages, so the tiles must come back in their original order.
  std::size_t next = 0;
  for (const ByteBuffer& message : parts) {
    auto piece = ParseFrame(message);
    Check(piece && !piece->tiles.empty() && piece->width == whole->width);
    for (const Tile& tile : piece->tiles) {
      // A tile too many makes at() throw, which also ends the run.
      const Tile& want = whole->tiles.at(next++);
      Check(tile.x == want.x && tile.y == want.y && tile.w == want.w && tile.h == want.h &&
            std::equal(tile.jpeg.begin(), tile.jpeg.end(), want.jpeg.begin(), want.jpeg.end()));
    }
  }
  // Catches tiles missing at the end, which the loop above cannot notice.
  Check(next == whole->tiles.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Low byte first, giving limits from 0 to 65,535: bytes 0x00 and 0xF0 make 61,440.
  const std::size_t max = data[0] | (data[1] << 8);
  const ByteView frame(data + 2, size - 2);
  auto parts = SplitFrame(frame, max);
  // Refusing a frame is a valid outcome, so the checks below apply to successful cuts.
  if (!parts) return 0;
  if (frame.size() <= max) {
    Check(parts->size() == 1 &&
          std::equal(frame.begin(), frame.end(), (*parts)[0].begin(), (*parts)[0].end()));
    return 0;
  }
  for (const ByteBuffer& message : *parts) Check(message.size() <= max);
  // Follows the same choice as SplitFrame, after the frames that fit have been dealt with.
  if (FrameType(frame) == kVideoFrameKind) {
    CheckVideo(frame, *parts);
  } else {
    CheckTiles(frame, *parts);
  }
  return 0;
}
