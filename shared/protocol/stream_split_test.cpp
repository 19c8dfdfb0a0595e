/*
 * Checks how SplitFrame cuts video and tile frames, with sizes placed on and just past its limits.
 * Two builders make valid frames whose bytes follow a known pattern, and the results are parsed
 * again to show that nothing is lost, reordered or altered. Other cases damage a valid frame, or
 * pass one of another kind, and compare the error message.
 */
#include "shared/protocol/stream_split.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/protocol/file_chunk.hpp"
#include "shared/protocol/stream_tile.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::protocol {
namespace {

using ::testing::ElementsAreArray;

// `total_size` counts the header and must not be below it, or the unsigned subtraction wraps. The
// payload bytes step by 7 modulo 256 (byte 1 is 7, byte 37 is 259 - 256 = 3), so a slice taken
// from the wrong place shows up in the joined data.
ByteBuffer WholeVideoFrame(std::size_t total_size) {
  ByteBuffer payload(total_size - kVideoHeaderSize);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  ByteBuffer out;
  AppendVideoFrame(
      out,
      VideoFrame{.w = 1920, .h = 1080, .flags = kVideoKeyFrame, .seq = 42, .payload = payload});
  return out;
}

// A tile frame whose tiles have these JPEG sizes; tile i is at x = i and its bytes are i.
ByteBuffer TileFrameOf(const std::vector<std::size_t>& jpeg_sizes) {
  std::vector<ByteBuffer> images;
  std::vector<Tile> tiles;
  for (std::size_t i = 0; i < jpeg_sizes.size(); ++i) {
    images.emplace_back(jpeg_sizes[i], static_cast<std::uint8_t>(i));
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    tiles.push_back(Tile{.x = static_cast<std::uint16_t>(i), .w = 64, .h = 64, .jpeg = images[i]});
  }
  ByteBuffer out;
  // An Error tests true on failure, so EXPECT_FALSE here means that the frame was written.
  EXPECT_FALSE(AppendFrame(out, 1920, 1080, tiles));
  return out;
}

TEST(SplitFrameTest, FrameThatFitsIsReturnedUnchangedWhateverItsKind) {
  // Four bytes against a limit of 4: a length equal to the limit still fits, and the frame is not
  // parsed.
  const ByteBuffer odd = {9, 1, 2, 3};
  auto parts = SplitFrame(odd, 4);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0], odd);

  const ByteBuffer video = WholeVideoFrame(kDirectMessageMax);
  parts = SplitFrame(video, kDirectMessageMax);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0], video);
}

TEST(SplitFrameTest, VideoFrameIsCutIntoNumberedParts) {
  const ByteBuffer frame = WholeVideoFrame(200000);
  auto parts = SplitFrame(frame, kDirectMessageMax);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 4u);

  // Collects the payloads in message order to compare them with the frame after its header.
  ByteBuffer joined;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const ByteBuffer& message = (*parts)[i];
    EXPECT_LE(message.size(), kDirectMessageMax);
    auto part = ParseVideoFrame(message);
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_EQ(part->part, i);
    EXPECT_EQ(part->parts, 4);
    EXPECT_EQ(part->w, 1920);
    EXPECT_EQ(part->h, 1080);
    EXPECT_EQ(part->flags, kVideoKeyFrame);
    EXPECT_EQ(part->seq, 42u);
    joined.insert(joined.end(), part->payload.begin(), part->payload.end());
  }
  EXPECT_EQ((*parts)[0].size(), kDirectMessageMax);
  // The last part takes what three full ones leave: 199,988 - 184,284 = 15,704 bytes of payload,
  // or 15,716 with its header.
  EXPECT_EQ((*parts)[3].size(), 12 + (200000 - 12 - 3 * (kDirectMessageMax - 12)));
  EXPECT_THAT(joined, ElementsAreArray(frame.begin() + kVideoHeaderSize, frame.end()));
}

TEST(SplitFrameTest, VideoPartLimits) {
  // 255 parts of one byte of payload each fit; 256 do not.
  auto parts = SplitFrame(WholeVideoFrame(12 + 255), 13);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(parts->size(), 255u);
  EXPECT_EQ(parts->back().size(), 13u);

  // At a limit of 13 each part holds one byte of payload, so 256 bytes would need a part count
  // that one byte cannot hold.
  parts = SplitFrame(WholeVideoFrame(12 + 256), 13);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "trame vidéo trop grande pour le canal direct");

  // The header alone fills 12 bytes, which leaves no room for payload. The message is the same as
  // for too many parts.
  parts = SplitFrame(WholeVideoFrame(20), 12);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "trame vidéo trop grande pour le canal direct");
}

TEST(SplitFrameTest, OnlyWholeValidVideoFramesAreCut) {
  ByteBuffer part = WholeVideoFrame(200000);
  part[11] = 2;  // already one of two parts
  auto parts = SplitFrame(part, kDirectMessageMax);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "trame vidéo invalide");

  // A frame that does not parse gives the same message as one that is already a part, because
  // SplitVideo reports both causes alike.
  ByteBuffer odd_width = WholeVideoFrame(200000);
  odd_width[1] = 1;
  parts = SplitFrame(odd_width, kDirectMessageMax);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "trame vidéo invalide");
}

TEST(SplitFrameTest, TilesAreDistributedIntoCompleteFrames) {
  // A tile takes 30,012 bytes with its header. Two of them and the frame header make 60,031; a
  // third would make 90,043, above the limit. Five tiles therefore travel as two, two and one.
  const ByteBuffer frame = TileFrameOf({30000, 30000, 30000, 30000, 30000});
  auto parts = SplitFrame(frame, kDirectMessageMax);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].size(), 60031u);
  EXPECT_EQ((*parts)[1].size(), 60031u);
  EXPECT_EQ((*parts)[2].size(), 7u + 30012u);

  // Serves as the expected position and the expected fill byte, since TileFrameOf sets both to the
  // tile's index. It is not reset between messages, so it also checks the order across them.
  std::uint16_t next_x = 0;
  for (const ByteBuffer& message : *parts) {
    auto tiles = ParseFrame(message);
    ASSERT_TRUE(tiles) << tiles.error().message();
    EXPECT_EQ(tiles->width, 1920);
    EXPECT_EQ(tiles->height, 1080);
    for (const Tile& tile : tiles->tiles) {
      EXPECT_EQ(tile.x, next_x);
      EXPECT_EQ(tile.jpeg.size(), 30000u);
      EXPECT_EQ(tile.jpeg[0], next_x);
      ++next_x;
    }
  }
  EXPECT_EQ(next_x, 5);
}

TEST(SplitFrameTest, TileSizeBoundary) {
  // 61,421 bytes of JPEG + 12 + 7 = 61,440: a message by itself.
  auto parts = SplitFrame(TileFrameOf({10, 61421, 10}), kDirectMessageMax);
  ASSERT_TRUE(parts) << parts.error().message();
  // The middle tile fills a message completely. The small one before it (29 bytes with both
  // headers) has to be sent first, and the one after it starts a new message.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[1].size(), kDirectMessageMax);

  // One more byte of JPEG makes 61,441, so this tile cannot travel even alone.
  parts = SplitFrame(TileFrameOf({61422}), kDirectMessageMax);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "tuile trop grande pour le canal direct");
}

TEST(SplitFrameTest, LongFrameOfAnotherKindIsReadAsTiles) {
  ByteBuffer chunk;
  ASSERT_FALSE(AppendFileChunk(chunk, "0f8fad5b-d9cb-469f-a165-70867728950e", ByteBuffer(100)));
  // The chunk is longer than 64 bytes and is not video, so it goes to the tile reader, whose own
  // error comes back.
  auto parts = SplitFrame(chunk, 64);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "trame image invalide");

  // The shortened frame has 118 bytes. The limit of 64 keeps it from being returned unchanged, and
  // parsing comes before any size test on tiles, so the parser's message is the one expected.
  ByteBuffer broken = TileFrameOf({100});
  broken.pop_back();
  parts = SplitFrame(broken, 64);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message(), "tuile tronquée");
}

}  // namespace
}  // namespace vls::protocol
