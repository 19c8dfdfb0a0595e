/*
 * Checks the exact bytes of a video message and its way back through ParseVideoFrame, then runs
 * the header rules as a table of accepted and refused messages. The table relies on
 * AppendVideoHeader writing whatever it is given: that is how the invalid headers are made.
 */
#include "shared/protocol/stream_video.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

using ::testing::ElementsAreArray;

// Gives a 12-byte message without payload. The sequence number is fixed at 7 since no header rule
// looks at it.
ByteBuffer Header(std::uint16_t w, std::uint16_t h, std::uint8_t flags, std::uint8_t part,
                  std::uint8_t parts) {
  ByteBuffer out;
  AppendVideoHeader(
      out, VideoFrame{.w = w, .h = h, .flags = flags, .seq = 7, .part = part, .parts = parts});
  return out;
}

TEST(VideoFrameTest, FrameHasTheExactLayout) {
  // One encoded unit of two bytes, preceded by its length.
  const ByteBuffer payload = {0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  ByteBuffer out;
  // The four bytes of the sequence number all differ, so a wrong byte order would show in the
  // comparison below.
  AppendVideoFrame(out, VideoFrame{.w = 1280,
                                   .h = 720,
                                   .flags = kVideoKeyFrame,
                                   .seq = 0x01020304,
                                   .part = 0,
                                   .parts = 1,
                                   .payload = payload});
  const ByteBuffer want = {
      0x03,                    // kind
      0x00, 0x05, 0xD0, 0x02,  // 1280 x 720
      0x01,                    // key frame
      0x04, 0x03, 0x02, 0x01,  // sequence number
      0x00, 0x01,              // part 0 of 1
      0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB,
  };
  EXPECT_THAT(out, ElementsAreArray(want));

  auto parsed = ParseVideoFrame(out);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->w, 1280);
  EXPECT_EQ(parsed->h, 720);
  EXPECT_EQ(parsed->flags, kVideoKeyFrame);
  EXPECT_EQ(parsed->seq, 0x01020304u);
  EXPECT_EQ(parsed->part, 0);
  EXPECT_EQ(parsed->parts, 1);
  EXPECT_THAT(parsed->payload, ElementsAreArray(payload));
  // The payload must be a view into `out` at offset 12, not a copy, so the buffer has to outlive
  // `parsed`.
  EXPECT_EQ(parsed->payload.data(), out.data() + kVideoHeaderSize);
}

TEST(VideoFrameTest, HeaderRules) {
  ByteBuffer with_payload = Header(1280, 720, 0, 0, 1);
  // Any byte will do as payload: the parser does not look inside it, not even at the unit lengths.
  with_payload.push_back(0);
  ByteBuffer empty_with_payload = Header(1280, 720, kVideoEmptyFrame, 0, 1);
  // 13 bytes, while a message flagged as empty has to be exactly the 12 of its header.
  empty_with_payload.push_back(0);
  ByteBuffer eleven = Header(1280, 720, 0, 0, 1);
  // One byte under the header size, so the message is refused before any field is read.
  eleven.pop_back();
  ByteBuffer tile_kind = Header(1280, 720, 0, 0, 1);
  // Only the kind changes and the rest stays valid, so the refusal can come from byte 0 alone.
  tile_kind[0] = kTileFrameKind;

  // A null `error` means that the message must parse. Flags of 3 in the table set both known bits,
  // a pair that is refused though each bit is valid alone; flags of 4 set the first unknown bit.
  struct Case {
    const char* name;
    ByteBuffer frame;
    const char* error;
  } cases[] = {
      {"plain header", Header(1280, 720, 0, 0, 1), nullptr},
      {"with payload", with_payload, nullptr},
      {"last of three parts", Header(2, 2, kVideoKeyFrame, 2, 3), nullptr},
      {"empty frame", Header(1280, 720, kVideoEmptyFrame, 0, 1), nullptr},
      {"odd height", Header(1280, 719, 0, 0, 1), "entête vidéo invalide"},
      {"odd width", Header(1279, 720, 0, 0, 1), "entête vidéo invalide"},
      {"zero width", Header(0, 720, 0, 0, 1), "entête vidéo invalide"},
      {"zero height", Header(1280, 0, 0, 0, 1), "entête vidéo invalide"},
      {"unknown flag", Header(1280, 720, 4, 0, 1), "entête vidéo invalide"},
      {"empty key frame", Header(1280, 720, 3, 0, 1), "entête vidéo invalide"},
      {"empty frame with payload", empty_with_payload, "entête vidéo invalide"},
      {"empty frame in two parts", Header(1280, 720, kVideoEmptyFrame, 0, 2),
       "entête vidéo invalide"},
      {"no parts", Header(1280, 720, 0, 0, 0), "entête vidéo invalide"},
      {"part index at the count", Header(1280, 720, 0, 1, 1), "entête vidéo invalide"},
      {"eleven bytes", eleven, "trame vidéo invalide"},
      {"another kind", tile_kind, "trame vidéo invalide"},
      {"empty", {}, "trame vidéo invalide"},
  };
  // The two messages separate the stages: "trame" for a bad length or kind, "entête" for fields
  // that were read and then refused.
  for (const Case& c : cases) {
    auto parsed = ParseVideoFrame(c.frame);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    } else {
      // ASSERT ends the test here, since a message that parsed has no error to read below.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace vls::protocol
