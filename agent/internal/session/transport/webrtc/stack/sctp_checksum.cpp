/*
 * Computes an SCTP packet's CRC32C in three chained runs (the bytes before the checksum field,
 * four zero bytes, the rest), so the packet is neither copied nor altered. Sealing stores that
 * value and the intact check compares against it. On x86, Update runs SSE 4.2 instructions without
 * testing for them, so FastSctpChecksumAvailable has to be asked first.
 */
#include "agent/internal/session/transport/webrtc/stack/sctp_checksum.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define VLS_CRC32C_INSTRUCTION 1
#endif

namespace vls::session::webrtc {
namespace {

// The checksum's place in the SCTP common header (ports, verification tag, checksum).
constexpr std::size_t kChecksumOffset = 8;
constexpr std::size_t kCommonHeader = 12;

#ifdef VLS_CRC32C_INSTRUCTION
// Takes and returns the CRC uninverted, so that calls can be chained; callers start from all ones
// and invert the final value.
__attribute__((target("sse4.2"))) std::uint32_t Update(std::uint32_t crc, const std::uint8_t* p,
                                                       std::size_t n) {
#if defined(__x86_64__)
  std::uint64_t wide = crc;
  // On x86-64, the 1188 bytes after a 1200-byte packet's header take 148 steps here and one
  // four-byte step below.
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    // memcpy because p may have any alignment.
    std::memcpy(&word, p, sizeof word);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<std::uint32_t>(wide);
#endif
  for (; n >= 4; n -= 4, p += 4) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    crc = _mm_crc32_u32(crc, word);
  }
  for (; n > 0; --n, ++p) crc = _mm_crc32_u8(crc, *p);
  return crc;
}
#else
std::uint32_t Update(std::uint32_t crc, const std::uint8_t*, std::size_t) { return crc; }
#endif

// The checksum of a packet whose checksum field counts as zero, in the header's byte order
// (the CRC's low byte first, as usrsctp and every SCTP stack store it on a little-endian CPU).
std::uint32_t PacketChecksum(std::span<const std::uint8_t> packet) {
  static constexpr std::uint8_t kZero[4] = {};
  std::uint32_t crc = Update(0xffffffff, packet.data(), kChecksumOffset);
  crc = Update(crc, kZero, sizeof kZero);
  // Both callers reject packets under 12 bytes first; otherwise this subtraction would wrap
  // around.
  crc = Update(crc, packet.data() + kCommonHeader, packet.size() - kCommonHeader);
  return ~crc;
}

// For example, 0xE3069283 is stored as 83 92 06 E3.
void StoreLittleEndian(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t LoadLittleEndian(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

}  // namespace

bool FastSctpChecksumAvailable() {
#ifdef VLS_CRC32C_INSTRUCTION
  static const bool available = __builtin_cpu_supports("sse4.2");
  return available;
#else
  return false;
#endif
}

std::uint32_t FastCrc32c(std::span<const std::uint8_t> data) {
  return ~Update(0xffffffff, data.data(), data.size());
}

void SealSctpPacket(std::span<std::uint8_t> packet) {
  if (packet.size() < kCommonHeader) return;
  StoreLittleEndian(packet.data() + kChecksumOffset, PacketChecksum(packet));
}

bool SctpPacketIntact(std::span<const std::uint8_t> packet) {
  if (packet.size() < kCommonHeader) return false;
  return LoadLittleEndian(packet.data() + kChecksumOffset) == PacketChecksum(packet);
}

}  // namespace vls::session::webrtc
