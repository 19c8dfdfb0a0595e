/*
 * Converts text between UTF-16 and UTF-8 in one pass each way, joining or splitting surrogate
 * pairs here and leaving the byte-level work, and the replacement of bad input, to AppendRune and
 * DecodeRune.
 */
#include "base/utf16.hpp"

#include "base/utf8.hpp"

namespace vls::base {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string DecodeUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendRune(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      AppendRune(out, c);  // writes a lone surrogate as U+FFFD
    }
  }
  return out;
}

std::u16string EncodeUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    text.remove_prefix(r.width);
    if (r.rune >= 0x10000) {
      // At most 0xFFFFF, 20 bits, because DecodeRune yields nothing above U+10FFFF, so both halves
      // stay in their ranges.
      const char32_t v = r.rune - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r.rune));
    }
  }
  return out;
}

}  // namespace vls::base
