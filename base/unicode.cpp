#include "base/unicode.hpp"

#include <utf8proc.h>

#include <cstdint>

#include "base/utf8.hpp"

namespace vls::base {
namespace {

utf8proc_category_t categoryOf(char32_t r) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

// The representative of the simple case-folding class of `r`. Lower case of upper case gives
// the class for everything but a few runes: the Turkish dotted capital I and dotless small i
// have no simple folding (their lower and upper case are the ASCII "i" and "I", which must not
// make them match), and three pairs fold together without being each other's case.
char32_t simpleFold(char32_t r) {
  switch (r) {
    case 0x0130:  // İ
    case 0x0131:  // ı
      return r;
    case 0x1FD3:  // ΐ, folded to U+0390
      return 0x0390;
    case 0x1FE3:  // ΰ, folded to U+03B0
      return 0x03B0;
    case 0xFB05:  // ﬅ, folded to U+FB06
      return 0xFB06;
    default:
      return ToLower(ToUpper(r));
  }
}

constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

template <char (*MapAscii)(char), char32_t (*MapRune)(char32_t)>
std::string mapRunes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      out.push_back(MapAscii(s[i]));
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    AppendRune(out, MapRune(r.rune));
    i += r.width;
  }
  return out;
}

char32_t upperRune(char32_t r) { return ToUpper(r); }
char32_t lowerRune(char32_t r) { return ToLower(r); }

}  // namespace

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  const utf8proc_category_t c = categoryOf(r);
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

bool IsLetter(char32_t r) {
  const utf8proc_category_t c = categoryOf(r);
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return categoryOf(r) == UTF8PROC_CATEGORY_ND;
}

char32_t ToUpper(char32_t r) {
  // utf8proc upper-cases "ß" to the capital sharp s, which the Unicode simple mapping (and Go)
  // does not: "ß" has no one-character upper case.
  if (r > kMaxRune || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToLower(char32_t r) {
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

std::string ToUpper(std::string_view s) { return mapRunes<asciiUpper, upperRune>(s); }
std::string ToLower(std::string_view s) { return mapRunes<asciiLower, lowerRune>(s); }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (asciiLower(a[i]) != asciiLower(b[j])) return false;
      ++i, ++j;
      continue;
    }
    const DecodedRune ra = DecodeRune(a.substr(i)), rb = DecodeRune(b.substr(j));
    if (ra.rune != rb.rune && simpleFold(ra.rune) != simpleFold(rb.rune)) return false;
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_prefix(r.width);
  }
  return s;
}

std::string_view TrimRightSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeLastRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s.substr(i));
    if (IsSpace(r.rune)) {
      if (inField) fields.push_back(s.substr(start, i - start));
      inField = false;
    } else if (!inField) {
      start = i;
      inField = true;
    }
    i += r.width;
  }
  if (inField) fields.push_back(s.substr(start));
  return fields;
}

}  // namespace vls::base
