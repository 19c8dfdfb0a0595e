/*
 * Makes random UUIDs and converts them to and from text. ParseUUID picks a form by length alone,
 * strips a prefix or braces, and hands the rest to parseCanonical, which checks the dashes before
 * parseDigits reads the 16 bytes; the form without dashes goes straight to parseDigits. Neither
 * the version nor the variant is checked when parsing. NewUUID wraps NewRandomUUID, returning text
 * and aborting instead of reporting an error.
 */
#include "base/uuid.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hex.hpp"
#include "base/quote.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace vls::base {
namespace {

constexpr size_t kCanonicalLength = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Offsets in the canonical text where each of the 16 bytes starts.
constexpr size_t kByteOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two digits at each offset, so text must hold at least offsets[15] + 2 characters;
// characters that the offsets skip are not looked at.
Result<UUID> parseDigits(std::string_view text, const size_t (&offsets)[16]) {
  UUID::Bytes bytes;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(text[offsets[i]]), lo = hexValue(text[offsets[i] + 1]);
    if (hi < 0 || lo < 0) return Fail(New("invalid UUID format"));
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return UUID(bytes);
}

// Indexes the text without a length check, so the caller must pass exactly 36 characters.
Result<UUID> parseCanonical(std::string_view text) {
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return Fail(New("invalid UUID format"));
  }
  return parseDigits(text, kByteOffsets);
}

}  // namespace

std::string UUID::String() const {
  const std::string hex =
      HexEncode(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

Result<UUID> NewRandomUUID() {
  Result<std::string> random = RandomBytes(16);
  if (!random) return Fail(random.error());
  UUID::Bytes bytes;
  std::memcpy(bytes.data(), random->data(), bytes.size());
  // Only the high half is replaced: 0x9B becomes 0x4B, which puts a 4 at position 14 of the text.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Sets the top two bits to 10, so the digit at position 19 is 8, 9, a or b.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

std::string NewUUID() {
  Result<UUID> uuid = NewRandomUUID();
  if (!uuid) {
    std::fprintf(stderr, "NewUUID: %s\n", uuid.error().message().c_str());
    std::abort();
  }
  return uuid->String();
}

Result<UUID> ParseUUID(std::string_view text) {
  switch (text.size()) {
    case kCanonicalLength:
      return parseCanonical(text);
    case kCanonicalLength + kUrnPrefix.size():
      if (!EqualFold(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return Fail(Errorf("invalid urn prefix: {}", Quote(text.substr(0, kUrnPrefix.size()))));
      }
      return parseCanonical(text.substr(kUrnPrefix.size()));
    case kCanonicalLength + 2:
      if (text.front() != '{' || text.back() != '}') return Fail(New("invalid UUID format"));
      return parseCanonical(text.substr(1, kCanonicalLength));
    case 32: {
      static constexpr size_t kPlainOffsets[16] = {0,  2,  4,  6,  8,  10, 12, 14,
                                                   16, 18, 20, 22, 24, 26, 28, 30};
      return parseDigits(text, kPlainOffsets);
    }
    default:
      return Fail(Errorf("invalid UUID length: {}", text.size()));
  }
}

}  // namespace vls::base
