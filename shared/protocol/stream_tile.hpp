// Tile frames (kind 1): a frame of the screen made of JPEG tiles.
//
//   offset 0  kind, 1
//          1  frame width (2 bytes)      3  frame height (2 bytes)      5  tile count n (2 bytes)
//          7  n tiles, each: x, y, w, h (2 bytes each), JPEG length L (4 bytes), L JPEG bytes
//
// Integers are little-endian; the message ends exactly after the last tile, so a frame without
// tiles is 7 bytes long. Neither the rectangles nor the JPEG data are checked here: the viewer
// draws what it is given, and the encoder is ours.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "shared/protocol/stream_bytes.hpp"

namespace vls::protocol {

inline constexpr std::size_t kTileFrameHeaderSize = 7;
// x, y, w, h and the JPEG length in front of each tile's image.
inline constexpr std::size_t kTileHeaderSize = 12;

// One tile: its rectangle within the frame and its JPEG image. `jpeg` is a view: of the caller's
// encoded image when building a frame, of the parsed message after ParseFrame.
struct Tile {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  ByteView jpeg;
};

struct TileFrame {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<Tile> tiles;
};

// The fixed part in front of the tiles.
struct TileFrameHeader {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t count = 0;  // the tiles that follow
};

// Appends a tile frame to `out`. Fails, leaving `out` as it was, when the tiles cannot be
// described by the layout: more than 65,535 tiles, or a JPEG image of 4 GiB or more.
base::Error AppendFrame(ByteBuffer& out, std::uint16_t width, std::uint16_t height,
                        const std::vector<Tile>& tiles);

// Reads a tile frame. Errors: "trame image invalide" (under 7 bytes or another kind),
// "tuile tronquée" (a tile header or image cut short), "données en trop" (bytes after the last
// tile). The tiles' JPEG views point into `frame`, which must outlive them unchanged.
base::Result<TileFrame> ParseFrame(ByteView frame);

// Reads the header alone, without walking the tiles, which it does not check: for a reader that
// needs the size and the tile count only. Error: "trame image invalide", as ParseFrame.
base::Result<TileFrameHeader> ParseFrameHeader(ByteView frame);

}  // namespace vls::protocol
