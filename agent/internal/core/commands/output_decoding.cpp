/*
 * Tries the strict reading of the bytes first and falls back to looser ones only when it fails.
 */
#include "agent/internal/core/commands/output_decoding.hpp"

#include "base/utf16.hpp"
#include "base/utf8.hpp"

namespace vls::core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) { return base::DecodeUTF16(text); }

std::string decodeOutput(std::string_view bytes, const platform::CodePages& codePages) {
  if (bytes.size() >= kUtf8Bom.size() && bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    bytes.remove_prefix(kUtf8Bom.size());
  }
  // UTF-8 must be tested before the OEM code page, which would also accept such bytes: C3 A9 is
  // one letter in UTF-8 but two characters in CP850.
  if (bytes.empty() || base::ValidUTF8(bytes)) return std::string(bytes);
  base::Result<std::u16string> wide = codePages.OemToUtf16(bytes);
  if (wide && !wide->empty()) return utf16ToUtf8(*wide);
  return base::ToValidUTF8(bytes, "?");
}

}  // namespace vls::core
