// The CPU's CRC32C against usrsctp's own, which every peer's checksum has been checked against
// so far: the same value for every length, and packets sealed by one found intact by the other.
#include "agent/internal/session/transport/webrtc/stack/sctp_checksum.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#define SCTP_STDINT_INCLUDE <stdint.h>
#endif
#include <usrsctp.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace vls::session::webrtc {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

class SctpChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FastSctpChecksumAvailable()) GTEST_SKIP() << "no CRC32C instruction on this CPU";
  }
};

TEST_F(SctpChecksumTest, MatchesTheStandardCheckValue) {
  constexpr std::string_view kCheck = "123456789";
  EXPECT_EQ(FastCrc32c({reinterpret_cast<const std::uint8_t*>(kCheck.data()), kCheck.size()}),
            0xE3069283u);
}

TEST_F(SctpChecksumTest, MatchesUsrsctpAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes = RandomBytes(1300, rng);
  for (std::size_t offset : {0, 1, 3, 7}) {
    for (std::size_t n = 0; n + offset <= bytes.size(); n += (n < 40 ? 1 : 97)) {
      std::uint8_t* p = bytes.data() + offset;
      ASSERT_EQ(FastCrc32c({p, n}), usrsctp_crc32c(p, n)) << "offset " << offset << " length " << n;
    }
  }
}

TEST_F(SctpChecksumTest, SealsPacketsAsUsrsctpChecksThem) {
  std::mt19937 rng(11);
  for (std::size_t n : {12, 13, 28, 64, 1200}) {
    std::vector<std::uint8_t> packet = RandomBytes(n, rng);
    SealSctpPacket(packet);
    EXPECT_TRUE(SctpPacketIntact(packet)) << n;
    // usrsctp's own: the CRC of the packet with its checksum field zeroed, stored as the CPU
    // holds it (little-endian here, as on the wire).
    std::vector<std::uint8_t> zeroed = packet;
    std::memset(zeroed.data() + 8, 0, 4);
    std::uint32_t theirs = usrsctp_crc32c(zeroed.data(), zeroed.size());
    EXPECT_EQ(std::memcmp(packet.data() + 8, &theirs, 4), 0) << n;
  }
}

TEST_F(SctpChecksumTest, FindsEveryFlippedBitAndShortPackets) {
  std::mt19937 rng(13);
  std::vector<std::uint8_t> packet = RandomBytes(100, rng);
  SealSctpPacket(packet);
  for (std::size_t bit = 0; bit < packet.size() * 8; ++bit) {
    packet[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(SctpPacketIntact(packet)) << bit;
    packet[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  EXPECT_TRUE(SctpPacketIntact(packet));
  EXPECT_FALSE(SctpPacketIntact(std::span<const std::uint8_t>(packet).first(11)));
}

}  // namespace
}  // namespace vls::session::webrtc
