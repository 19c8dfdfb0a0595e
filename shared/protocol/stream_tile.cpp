/*
 * Writes and reads tile frames. AppendFrame makes one pass over the tiles to check and add up
 * their sizes and a second to write them; ParseFrame gets the fixed part from ParseFrameHeader,
 * then walks the tiles with one running offset. No image bytes are copied on the way in, so a
 * parsed tile stays tied to the message it came from.
 */
#include "shared/protocol/stream_tile.hpp"

#include <algorithm>
#include <limits>

namespace vls::protocol {

base::Error AppendFrame(ByteBuffer& out, std::uint16_t width, std::uint16_t height,
                        const std::vector<Tile>& tiles) {
  // The count and lengths are fixed-width fields: a value that does not fit would be cut and the
  // viewer would read a different frame from the one we meant.
  if (tiles.size() > std::numeric_limits<std::uint16_t>::max()) {
    return base::New("trame image : trop de tuiles");
  }
  // Sizing finishes before the first byte is written, so a tile refused late in the list still
  // leaves `out` untouched.
  std::size_t total = kTileFrameHeaderSize;
  for (const Tile& tile : tiles) {
    if (tile.jpeg.size() > std::numeric_limits<std::uint32_t>::max()) {
      return base::New("trame image : tuile trop grande");
    }
    total += kTileHeaderSize + tile.jpeg.size();
  }
  out.reserve(out.size() + total);
  out.push_back(kTileFrameKind);
  detail::AppendU16(out, width);
  detail::AppendU16(out, height);
  detail::AppendU16(out, static_cast<std::uint16_t>(tiles.size()));
  for (const Tile& tile : tiles) {
    detail::AppendU16(out, tile.x);
    detail::AppendU16(out, tile.y);
    detail::AppendU16(out, tile.w);
    detail::AppendU16(out, tile.h);
    detail::AppendU32(out, static_cast<std::uint32_t>(tile.jpeg.size()));
    detail::AppendBytes(out, tile.jpeg);
  }
  return base::Error();
}

base::Result<TileFrameHeader> ParseFrameHeader(ByteView frame) {
  // The size test must come first: an empty message has no byte 0 to read.
  if (frame.size() < kTileFrameHeaderSize || frame[0] != kTileFrameKind) {
    return base::Fail(base::New("trame image invalide"));
  }
  return TileFrameHeader{.width = detail::ReadU16(frame, 1),
                         .height = detail::ReadU16(frame, 3),
                         .count = detail::ReadU16(frame, 5)};
}

base::Result<TileFrame> ParseFrame(ByteView frame) {
  base::Result<TileFrameHeader> header = ParseFrameHeader(frame);
  if (!header) return base::Fail(header.error());
  TileFrame parsed;
  parsed.width = header->width;
  parsed.height = header->height;
  const std::size_t count = header->count;
  // The count comes from outside: reserve no more tiles than the bytes could hold.
  parsed.tiles.reserve(std::min(count, (frame.size() - kTileFrameHeaderSize) / kTileHeaderSize));
  std::size_t at = kTileFrameHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {
    // `at` moves only by lengths already checked against `left`, so it never passes the end and
    // this subtraction cannot wrap.
    const std::size_t left = frame.size() - at;
    if (left < kTileHeaderSize) return base::Fail(base::New("tuile tronquée"));
    const std::size_t length = detail::ReadU32(frame, at + 8);
    // The tile header is taken off `left` rather than added to `length`, a sum that could overflow
    // a 32-bit size_t. With 111 bytes left, a length of 99 passes and 100 fails.
    if (length > left - kTileHeaderSize) return base::Fail(base::New("tuile tronquée"));
    parsed.tiles.push_back(Tile{
        .x = detail::ReadU16(frame, at),
        .y = detail::ReadU16(frame, at + 2),
        .w = detail::ReadU16(frame, at + 4),
        .h = detail::ReadU16(frame, at + 6),
        .jpeg = frame.subspan(at + kTileHeaderSize, length),
    });
    at += kTileHeaderSize + length;
  }
  // A count of 0 in an 8-byte message stops at offset 7 and fails here.
  if (at != frame.size()) return base::Fail(base::New("données en trop"));
  return parsed;
}

}  // namespace vls::protocol
