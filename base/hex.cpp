/*
 * Converts bytes to lower-case hex and back, accepting either letter case on input and reporting
 * the first bad character or an odd length as an error in place of partial output.
 */
#include "base/hex.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's %#U of the byte taken as a code point: "U+0067 'g'", or "U+0000" when not printable.
Error invalidByte(char c) {
  // Going through uint8_t stops sign extension: where char is signed, byte 0xE9 would otherwise
  // become 0xFFFFFFE9.
  const auto r = static_cast<char32_t>(static_cast<uint8_t>(c));
  std::string text = fmt::format("encoding/hex: invalid byte: U+{:04X}", static_cast<uint32_t>(r));
  if (IsPrint(r)) text += " '" + EncodeRune(r) + "'";
  return New(std::move(text));
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Unsigned, so that both table indexes stay within 0 to 15.
    const auto b = static_cast<uint8_t>(c);
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0xF]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  size_t i = 0;
  // Written as i + 1 because size() - 1 would wrap on empty input.
  for (; i + 1 < hex.size(); i += 2) {
    const int hi = digitValue(hex[i]), lo = digitValue(hex[i + 1]);
    if (hi < 0) return Fail(invalidByte(hex[i]));
    if (lo < 0) return Fail(invalidByte(hex[i + 1]));
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  if (i < hex.size()) {
    // A bad last character outranks the odd length: "61z" reports 'z', "616" the length.
    if (digitValue(hex[i]) < 0) return Fail(invalidByte(hex[i]));
    return Fail(New("encoding/hex: odd length hex string"));
  }
  return out;
}

}  // namespace vls::base
