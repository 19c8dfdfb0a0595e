/*
 * Turns typed codes into their canonical form in one pass over decoded characters: separators are
 * dropped, the rest is checked and appended, and the length is tested at the end. Neither function
 * returns a partial code.
 */
#include "shared/protocol/codes.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::protocol {

std::optional<std::string> NormalizeAssistedCode(std::string_view code) {
  std::string digits;
  while (!code.empty()) {
    const base::DecodedRune r = base::DecodeRune(code);
    code.remove_prefix(r.width);
    if (r.rune == ' ' || r.rune == '-' || r.rune == '.' || r.rune == 0xA0) continue;
    if (r.rune < '0' || r.rune > '9') return std::nullopt;
    // A seventh digit already makes the code wrong; no need to read further.
    if (digits.size() == kAssistedCodeLength) return std::nullopt;
    // The range check above leaves only ASCII digits, so the narrowing loses nothing.
    digits += static_cast<char>(r.rune);
  }
  if (digits.size() != kAssistedCodeLength) return std::nullopt;
  return digits;
}

base::Result<std::string> NormalizeSetupCode(std::string_view code) {
  const std::string upper = base::ToUpper(code);
  std::string out;
  std::string_view rest = upper;
  while (!rest.empty()) {
    const base::DecodedRune r = base::DecodeRune(rest);
    rest.remove_prefix(r.width);
    char32_t c = r.rune;
    if (c == '\t' || c == ' ' || c == '-') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    // The 0x7F test must come before the cast: U+0141 cut to one byte would be 0x41, an accepted
    // "A".
    if (c > 0x7F || kSetupCodeAlphabet.find(static_cast<char>(c)) == std::string_view::npos ||
        out.size() == kSetupCodeLength) {
      return base::Fail(ErrSetupCodeMalformed);
    }
    out += static_cast<char>(c);
  }
  if (out.size() != kSetupCodeLength) return base::Fail(ErrSetupCodeMalformed);
  return out;
}

}  // namespace vls::protocol
