/*
 * Checks the tile frame layout byte by byte, then the round trip through AppendFrame and
 * ParseFrame, the parse errors and the limit on the tile count. The malformed messages are made by
 * changing a valid one slightly, so that each case breaks one rule. FrameType, which tells message
 * kinds apart, is tested at the end.
 */
#include "shared/protocol/stream_tile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

using ::testing::ElementsAreArray;

// A tile frame header followed by one tile header announcing `jpeg_length` bytes.
ByteBuffer FrameWithOneTileHeader(std::uint32_t jpeg_length) {
  // These 15 bytes are the kind, 640 x 480, a count of 1, then x 0, y 0, w 8, h 8. The loop adds
  // the four length bytes, lowest first, which makes 19 in all; the image itself is left to the
  // caller.
  ByteBuffer b = {1, 0x80, 0x02, 0xE0, 0x01, 0x01, 0x00, 0, 0, 0, 0, 8, 0, 8, 0};
  for (int shift = 0; shift < 32; shift += 8)
    b.push_back(static_cast<std::uint8_t>(jpeg_length >> shift));
  return b;
}

TEST(TileFrameTest, SmallFrameHasTheExactLayout) {
  const ByteBuffer jpeg = {0xFF, 0xD8, 0xFF};
  // The byte already in the buffer would be lost if AppendFrame cleared `out` or wrote from its
  // start.
  ByteBuffer out = {0xAA};  // appended after what the buffer holds
  ASSERT_FALSE(
      AppendFrame(out, 640, 480, {Tile{.x = 16, .y = 32, .w = 64, .h = 48, .jpeg = jpeg}}));
  const ByteBuffer want = {
      0xAA,                    // earlier content
      0x01,                    // kind
      0x80, 0x02, 0xE0, 0x01,  // 640 x 480
      0x01, 0x00,              // one tile
      0x10, 0x00, 0x20, 0x00,  // x 16, y 32
      0x40, 0x00, 0x30, 0x00,  // w 64, h 48
      0x03, 0x00, 0x00, 0x00,  // JPEG length 3
      0xFF, 0xD8, 0xFF,
  };
  EXPECT_THAT(out, ElementsAreArray(want));
}

TEST(TileFrameTest, RoundTripKeepsEveryTileAndPointsIntoTheInput) {
  // The empty image sits between two others to show that a length of 0 does not shift the next
  // tile. 70000 is 0x11170, too large for two bytes, so the third length byte is used as well.
  const ByteBuffer a(300, 0x11), b, c(70000, 0x33);
  const std::vector<Tile> tiles = {
      {.x = 0, .y = 0, .w = 128, .h = 128, .jpeg = a},
      {.x = 65535, .y = 1, .w = 2, .h = 65535, .jpeg = b},
      {.x = 128, .y = 256, .w = 64, .h = 32, .jpeg = c},
  };
  ByteBuffer frame;
  ASSERT_FALSE(AppendFrame(frame, 1920, 1080, tiles));
  // The sum is 7 + 36 + 300 + 70000 = 70343 bytes; the empty image adds only its tile header.
  EXPECT_EQ(frame.size(), 7 + 3 * 12 + a.size() + c.size());

  auto parsed = ParseFrame(frame);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->width, 1920);
  EXPECT_EQ(parsed->height, 1080);
  ASSERT_EQ(parsed->tiles.size(), 3u);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Tile& got = parsed->tiles[i];
    EXPECT_EQ(got.x, tiles[i].x);
    EXPECT_EQ(got.y, tiles[i].y);
    EXPECT_EQ(got.w, tiles[i].w);
    EXPECT_EQ(got.h, tiles[i].h);
    EXPECT_THAT(got.jpeg, ElementsAreArray(tiles[i].jpeg));
  }
  // Equal addresses prove that the view points into `frame`, where equal contents alone would also
  // fit a copy. The first image starts at offset 19.
  EXPECT_EQ(parsed->tiles[0].jpeg.data(), frame.data() + 7 + 12);
}

TEST(TileFrameTest, ParseErrors) {
  ByteBuffer empty_frame = {1, 0x80, 0x02, 0xE0, 0x01, 0, 0};
  ByteBuffer one_extra = empty_frame;
  one_extra.push_back(0);
  ByteBuffer truncated_jpeg = FrameWithOneTileHeader(100);
  // One byte short: 118 bytes in all leave 111 after the frame header and 99 after the tile
  // header, under the 100 announced.
  truncated_jpeg.resize(truncated_jpeg.size() + 99, 0xEE);
  ByteBuffer whole_jpeg = FrameWithOneTileHeader(100);
  whole_jpeg.resize(whole_jpeg.size() + 100, 0xEE);
  ByteBuffer short_tile_header = FrameWithOneTileHeader(0);
  // Removing the last length byte leaves 11 of the 12 bytes that a tile header needs.
  short_tile_header.pop_back();
  // The largest length that the field can hold, with no image byte behind it; adding it to an
  // offset could wrap in 32 bits.
  ByteBuffer huge_length = FrameWithOneTileHeader(0xFFFFFFFF);
  ByteBuffer two_announced = whole_jpeg;
  // Byte 5 is the low half of the count. The first tile ends exactly at the end of the message, so
  // the second finds 0 bytes left.
  two_announced[5] = 2;
  ByteBuffer video_kind = empty_frame;
  video_kind[0] = 3;

  struct Case {
    const char* name;
    ByteBuffer frame;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"no tiles", empty_frame, nullptr},
      {"one byte after the last tile", one_extra, "données en trop"},
      {"JPEG one byte short", truncated_jpeg, "tuile tronquée"},
      {"JPEG whole", whole_jpeg, nullptr},
      {"tile header cut", short_tile_header, "tuile tronquée"},
      {"length beyond the message", huge_length, "tuile tronquée"},
      {"more tiles announced than present", two_announced, "tuile tronquée"},
      {"empty", {}, "trame image invalide"},
      {"six bytes", {1, 0, 0, 0, 0, 0}, "trame image invalide"},
      {"another kind", video_kind, "trame image invalide"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseFrame(c.frame);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().message(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(ParseFrame(empty_frame)->tiles.empty());
}

TEST(TileFrameTest, AppendRefusesMoreTilesThanTheCountHolds) {
  ByteBuffer out = {9};
  // 65536 is the first count that no longer fits; cut to 16 bits it would be written as 0.
  const std::vector<Tile> tiles(65536);
  base::Error err = AppendFrame(out, 10, 10, tiles);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "trame image : trop de tuiles");
  EXPECT_EQ(out, ByteBuffer{9});

  // The largest count that fits, with empty images, goes into the same buffer, which still holds
  // its single byte after the refusal.
  ASSERT_FALSE(AppendFrame(out, 10, 10, std::vector<Tile>(65535)));
  EXPECT_EQ(out.size(), 1 + 7 + 65535 * 12u);
}

TEST(TileFrameTest, FrameTypeIsTheFirstByte) {
  // An empty message gives 0, which differs from the kinds of tile frames (1), file chunks (2) and
  // video frames (3).
  EXPECT_EQ(FrameType({}), 0);
  const ByteBuffer chunk = {2, 7};
  EXPECT_EQ(FrameType(chunk), kFileChunkKind);
}

}  // namespace
}  // namespace vls::protocol
