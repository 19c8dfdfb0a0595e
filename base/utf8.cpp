/*
 * Decodes, checks, repairs, encodes and cuts UTF-8 text. DecodeRune holds the validity rules, and
 * the functions that walk text take its width as their step: it is at least 1 for non-empty input,
 * so their loops end. Outside the ASCII range a width of 1 can only mean an invalid byte, which
 * ValidUTF8 and ToValidUTF8 use as their test. DecodeLastRune finds a start byte backwards and
 * lets DecodeRune confirm it. AppendRune is the encoding side and replaces what cannot be encoded.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace vls::base {
namespace {

constexpr DecodedRune kInvalid{kRuneError, 1};

// Accepted range of the second byte of a sequence, which depends on the first byte: this is
// where overlong forms, surrogates and values above U+10FFFF are refused.
struct SecondByteRange {
  uint8_t lo, hi;
};

// The narrowed limits sit at the edges of what is allowed: E0 A0 starts at U+0800, ED 9F ends at
// U+D7FF, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
SecondByteRange secondByteRange(uint8_t first) {
  switch (first) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Length of the sequence that `first` starts, 0 when it cannot start one.
size_t sequenceLength(uint8_t first) {
  if (first < 0x80) return 1;
  if (first < 0xC2) return 0;  // continuation byte or overlong two-byte form
  if (first < 0xE0) return 2;
  if (first < 0xF0) return 3;
  if (first < 0xF5) return 4;
  return 0;
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t len = sequenceLength(p[0]);
  if (len == 1) return {p[0], 1};
  // The length check comes before p[1] to p[3] are read; without it a truncated sequence would be
  // read past its end.
  if (len == 0 || s.size() < len) return kInvalid;
  const SecondByteRange second = secondByteRange(p[0]);
  if (p[1] < second.lo || p[1] > second.hi) return kInvalid;
  for (size_t i = 2; i < len; ++i) {
    if (!isContinuation(p[i])) return kInvalid;
  }
  switch (len) {
    case 2:
      return {char32_t(p[0] & 0x1F) << 6 | char32_t(p[1] & 0x3F), 2};
    case 3:
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      return {char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F), 3};
    default:
      return {char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                  char32_t(p[2] & 0x3F) << 6 | char32_t(p[3] & 0x3F),
              4};
  }
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto last = static_cast<uint8_t>(s.back());
  if (last < 0x80) return {last, 1};
  // Back up to the byte that could start the last sequence (at most 4 bytes back); the rune is
  // valid only when decoding from there uses exactly the rest of the text.
  const size_t end = s.size();
  const size_t limit = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > limit && isContinuation(static_cast<uint8_t>(s[start]))) --start;
  const DecodedRune r = DecodeRune(s.substr(start));
  // For E2 82 AC AC the walk back stops at E2, whose rune is 3 bytes wide, not 4, so the last AC
  // stands alone as invalid.
  if (start + r.width != end) return kInvalid;
  return r;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    // Tests the width and not the rune, because an encoded U+FFFD is valid and has width 3.
    if (r.width == 1) return false;
    i += r.width;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      out.push_back(s[i]);
      ++i;
      inInvalidRun = false;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.width == 1) {
      // Only the first byte of a run writes the replacement; the flag is cleared when valid text
      // follows.
      if (!inInvalidRun) out.append(replacement);
      inInvalidRun = true;
      ++i;
      continue;
    }
    out.append(s.substr(i, r.width));
    i += r.width;
    inInvalidRun = false;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    i += static_cast<uint8_t>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).width;
  }
  return count;
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    i += DecodeRune(s.substr(i)).width;
  }
  return s.substr(0, i);
}

std::string_view LastRunes(std::string_view s, size_t n) {
  size_t end = s.size();
  for (size_t count = 0; count < n && end > 0; ++count) {
    // Each round decodes only what is still in front of end, so runes are taken from the back
    // without scanning the whole text.
    end -= DecodeLastRune(s.substr(0, end)).width;
  }
  return s.substr(end);
}

std::string_view CutBytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t i = 0;
  while (i < s.size()) {
    const size_t width = DecodeRune(s.substr(i)).width;
    // With widths 1, 2, 3 and a limit of 5, the third rune would end at 6, so the cut stays at 3.
    if (i + width > max_bytes) break;
    i += width;
  }
  return s.substr(0, i);
}

}  // namespace vls::base
