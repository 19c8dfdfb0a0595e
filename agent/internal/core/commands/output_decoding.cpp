#include "agent/internal/core/commands/output_decoding.hpp"

#include "base/utf8.hpp"

namespace vls::core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      char32_t rune = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      base::AppendRune(out, rune);
      ++i;
    } else {
      // AppendRune writes a lone surrogate as U+FFFD.
      base::AppendRune(out, c);
    }
  }
  return out;
}

std::string decodeOutput(std::string_view bytes, const platform::CodePages& codePages) {
  if (bytes.size() >= kUtf8Bom.size() && bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    bytes.remove_prefix(kUtf8Bom.size());
  }
  if (bytes.empty() || base::ValidUTF8(bytes)) return std::string(bytes);
  base::Result<std::u16string> wide = codePages.OemToUtf16(bytes);
  if (wide && !wide->empty()) return utf16ToUtf8(*wide);
  return base::ToValidUTF8(bytes, "?");
}

}  // namespace vls::core
