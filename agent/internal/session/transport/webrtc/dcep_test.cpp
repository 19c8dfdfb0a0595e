/*
 * Checks the opening message and the payload identifiers against literal bytes and numbers instead
 * of the named constants, so a changed constant makes a test fail. Accepted messages are parsed
 * and encoded again, broken ones must be refused, and the identifier helpers are tried on known
 * and unknown values.
 */
#include "agent/internal/session/transport/webrtc/dcep.hpp"

#include <gtest/gtest.h>

namespace vls::session::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DcepTest, ReadsTheOpenMessagesViewersSend) {
  struct Case {
    std::string name;
    Bytes bytes;
    OpenMessage want;
  };
  // aiortc: reliable, priority 0, no protocol. Chromium: priority 256. An unordered channel
  // with at most 3 retransmissions and a sub-protocol.
  for (const Case& c : {
           // Bytes 8 and 9 hold 0x0006, the length of "frames"; bytes 10 and 11 hold a protocol
           // length of 0.
           Case{"aiortc frames",
                {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 'f', 'r',
                 'a', 'm', 'e', 's'},
                {0x00, 0, 0, "frames", ""}},
           Case{"chromium input",
                {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 'i', 'n',
                 'p', 'u', 't'},
                {0x00, 256, 0, "input", ""}},
           Case{"unordered",
                {0x03, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 'x', 'p',
                 'q'},
                {0x81, 0, 3, "x", "pq"}},
       }) {
    auto open = ParseOpen(c.bytes);
    ASSERT_TRUE(open) << c.name;
    EXPECT_EQ(open->channel_type, c.want.channel_type) << c.name;
    EXPECT_EQ(open->priority, c.want.priority) << c.name;
    EXPECT_EQ(open->reliability, c.want.reliability) << c.name;
    EXPECT_EQ(open->label, c.want.label) << c.name;
    EXPECT_EQ(open->protocol, c.want.protocol) << c.name;
    // The round trip can demand equality because no case has bytes after its protocol.
    EXPECT_EQ(EncodeOpen(*open), c.bytes) << c.name;
  }
  // In 0x81 the top bit means unordered and the low seven bits, 0x01, a retransmission limit. With
  // both lengths 0, these 12 bytes are the shortest message ParseOpen accepts.
  auto unordered = ParseOpen(Bytes{0x03, 0x81, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0});
  ASSERT_TRUE(unordered);
  EXPECT_FALSE(unordered->ordered());
  EXPECT_TRUE(unordered->limited_retransmits());
  EXPECT_FALSE(unordered->limited_lifetime());
}

TEST(DcepTest, RefusesBrokenOpenMessages) {
  // The first three inputs, of 0, 1 and 11 bytes, are shorter than the header. The last has a full
  // header but announces a 5-byte label and carries two.
  for (const Bytes& bytes : {Bytes{}, Bytes{0x02}, Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                             Bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 'a', 'b'}}) {
    EXPECT_FALSE(ParseOpen(bytes));
  }
}

TEST(DcepTest, AcknowledgesWithOneByte) { EXPECT_EQ(EncodeAck(), Bytes{0x02}); }

TEST(DcepTest, NamesPayloads) {
  EXPECT_EQ(PayloadPpid(true, 5), 51u);
  EXPECT_EQ(PayloadPpid(false, 5), 53u);
  EXPECT_EQ(PayloadPpid(true, 0), 56u);
  EXPECT_EQ(PayloadPpid(false, 0), 57u);
  for (std::uint32_t id : {51u, 53u, 56u, 57u}) EXPECT_TRUE(KnownPayload(id)) << id;
  // 50 is the control identifier, so it must not count as channel data.
  for (std::uint32_t id : {0u, 50u, 52u, 54u}) EXPECT_FALSE(KnownPayload(id)) << id;
  EXPECT_TRUE(TextPayload(51));
  EXPECT_TRUE(TextPayload(56));
  EXPECT_FALSE(TextPayload(53));
  EXPECT_TRUE(EmptyPayload(57));
  EXPECT_FALSE(EmptyPayload(53));
}

}  // namespace
}  // namespace vls::session::webrtc
