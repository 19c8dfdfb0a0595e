// Unicode character classes, white space and simple case mapping (Go's unicode and strings
// packages).
//
// Classes come from the Unicode database of utf8proc. Case mapping is simple mapping only, one
// code point for one code point, never a multi-character expansion: "ß" stays "ß" in upper
// case, "ı" (dotless i) becomes "I", "İ" becomes "i". A byte of invalid UTF-8 is a U+FFFD for
// every function here: it is never white space, and the case mappings write it as U+FFFD.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vls::base {

// Go's unicode.IsSpace: '\t', '\n', '\v', '\f', '\r', ' ', U+0085, U+00A0 and the other
// White_Space characters (U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);

// A control character: below U+0020, or U+007F.
constexpr bool IsControl(char32_t r) { return r < 0x20 || r == 0x7F; }

// The wider rule of texts typed by people: IsControl, the C1 controls U+0080 to U+009F and the
// line and paragraph separators U+2028 and U+2029.
constexpr bool IsControlOrSeparator(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029;
}

// Go's unicode.IsPrint / strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space (not the other spaces, such as U+00A0).
bool IsPrint(char32_t r);

// Go's unicode.IsLetter (categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);

// Go's unicode.IsDigit (category Nd: "0" to "9" and the decimal digits of other scripts).
bool IsDigit(char32_t r);

// Simple case mapping of one rune; a rune without a mapping is returned unchanged.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);

// The string with every rune mapped (Go's strings.ToUpper / strings.ToLower).
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// Whether `a` and `b` are equal under simple Unicode case folding (Go's strings.EqualFold):
// "Straße" and "STRASSE" differ (no expansion), "K" matches the Kelvin sign, "ſ" matches "s",
// and the Turkish "ı" and "İ" match only themselves.
bool EqualFold(std::string_view a, std::string_view b);

// `s` without the white space (IsSpace) at its ends (Go's strings.TrimSpace, TrimLeft/Right).
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

// The pieces of `s` between runs of white space, none of them empty (Go's strings.Fields).
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace vls::base
