/*
 * Cuts a binary frame that is too long for one message into several that can each be parsed alone.
 * A frame that fits is copied without being parsed; otherwise its type byte selects the video or
 * the tile cutter. Video is sliced at byte positions and numbered, while tiles stay whole and are
 * packed greedily in order. A failure returns an error in place of the messages built so far.
 */
#include "shared/protocol/stream_split.hpp"

#include <algorithm>

#include "shared/protocol/stream_tile.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::protocol {
namespace {

// Parts are numbered in one byte.
constexpr std::size_t kMaxVideoParts = 255;

base::Result<std::vector<ByteBuffer>> SplitVideo(ByteView frame, std::size_t max) {
  base::Result<VideoFrame> whole = ParseVideoFrame(frame);
  // Cutting a part again would overwrite its index and count, so the receiver could no longer
  // place it.
  if (!whole || whole->parts != 1) return base::Fail(base::New("trame vidéo invalide"));
  // The comparison comes before the subtraction because these sizes are unsigned: a `max` of 5
  // would otherwise wrap to a huge part size.
  const std::size_t part_size = max > kVideoHeaderSize ? max - kVideoHeaderSize : 0;
  if (part_size < 1) {
    return base::Fail(base::New("trame vidéo trop grande pour le canal direct"));
  }
  const std::size_t payload = whole->payload.size();
  // Rounds up. A 200,000-byte frame has 199,988 bytes of payload; at 61,428 a part that is three
  // full parts and a shorter fourth.
  const std::size_t count = (payload + part_size - 1) / part_size;
  if (count > kMaxVideoParts) {
    return base::Fail(base::New("trame vidéo trop grande pour le canal direct"));
  }
  std::vector<ByteBuffer> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Copies the whole header, so size, flags and sequence number are the same in each part.
    VideoFrame part = *whole;
    part.part = static_cast<std::uint8_t>(i);
    part.parts = static_cast<std::uint8_t>(count);
    const std::size_t begin = i * part_size;
    part.payload = whole->payload.subspan(begin, std::min(part_size, payload - begin));
    ByteBuffer& message = messages.emplace_back();
    AppendVideoFrame(message, part);
  }
  return messages;
}

base::Result<std::vector<ByteBuffer>> SplitTiles(ByteView frame, std::size_t max) {
  base::Result<TileFrame> parsed = ParseFrame(frame);
  if (!parsed) return base::Fail(parsed.error());
  // Only a `max` below the 7-byte header makes a frame without tiles too long.
  if (parsed->tiles.empty()) {
    return base::Fail(base::New("tuile trop grande pour le canal direct"));
  }
  std::vector<ByteBuffer> messages;
  std::vector<Tile> pending;
  // Holds the exact length of the message that `pending` would make: the frame header plus header
  // and JPEG bytes for each waiting tile. It must change together with `pending`.
  std::size_t pending_size = kTileFrameHeaderSize;
  auto close = [&]() -> base::Error {
    ByteBuffer& message = messages.emplace_back();
    if (base::Error err = AppendFrame(message, parsed->width, parsed->height, pending)) return err;
    pending.clear();
    pending_size = kTileFrameHeaderSize;
    return base::Error();
  };
  for (const Tile& tile : parsed->tiles) {
    const std::size_t size = kTileHeaderSize + tile.jpeg.size();
    // Must come before the test below. Once a tile is known to fit an empty message, close()
    // cannot run there with nothing pending and write a frame without tiles.
    if (kTileFrameHeaderSize + size > max) {
      return base::Fail(base::New("tuile trop grande pour le canal direct"));
    }
    if (pending_size + size > max) {
      if (base::Error err = close()) return base::Fail(err);
    }
    pending.push_back(tile);
    pending_size += size;
  }
  // At least one tile is waiting here, since the loop adds the current tile after any close.
  if (base::Error err = close()) return base::Fail(err);
  return messages;
}

}  // namespace

base::Result<std::vector<ByteBuffer>> SplitFrame(ByteView frame, std::size_t max) {
  // Answering first for short frames also means that FrameType never gets an empty one.
  if (frame.size() <= max) return std::vector<ByteBuffer>{ByteBuffer(frame.begin(), frame.end())};
  if (FrameType(frame) == kVideoFrameKind) return SplitVideo(frame, max);
  return SplitTiles(frame, max);
}

}  // namespace vls::protocol
