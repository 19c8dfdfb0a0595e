// UTF-8 decoding, validity and cuts by code point.
//
// Texts are UTF-8 in std::string / std::string_view; runes (code points) are char32_t. Invalid
// input is never an error here: as in Go, each byte that does not start a valid sequence decodes
// as U+FFFD with a width of 1, so every byte of any input belongs to exactly one rune and a walk
// rune by rune always moves forward. Cuts keep the original bytes (they never rewrite invalid
// ones); use ToValidUTF8 first when the result must be valid.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::base {

inline constexpr char32_t kRuneError = 0xFFFD;  // the replacement character
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte or an empty input
  size_t width;   // bytes used: 1 to 4, 1 for an invalid byte, 0 for an empty input
};

// The first rune of `s` (Go's utf8.DecodeRuneInString): overlong forms, surrogates (U+D800 to
// U+DFFF), values above U+10FFFF and truncated sequences give {kRuneError, 1}.
DecodedRune DecodeRune(std::string_view s);

// The last rune of `s` (Go's utf8.DecodeLastRuneInString), with the same rules.
DecodedRune DecodeLastRune(std::string_view s);

// Whether `r` can be encoded: at most U+10FFFF and not a surrogate.
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Whether every byte of `s` belongs to a valid UTF-8 sequence (Go's utf8.ValidString).
bool ValidUTF8(std::string_view s);

// `s` with each run of invalid bytes replaced by one `replacement` (Go's strings.ToValidUTF8).
// A valid U+FFFD already in `s` is kept as it is and ends a run.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\uFFFD");

// The number of runes of `s`, an invalid byte counting as one (Go's utf8.RuneCountInString).
size_t RuneCount(std::string_view s);

// Appends the UTF-8 form of `r` to `out`; a rune that is not valid is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

// The bytes of the first `n` runes of `s` (all of `s` when it has fewer).
std::string_view FirstRunes(std::string_view s, size_t n);

// The bytes of the last `n` runes of `s` (all of `s` when it has fewer).
std::string_view LastRunes(std::string_view s, size_t n);

// The longest prefix of `s` of at most `max_bytes` bytes that does not end inside a rune.
std::string_view CutBytes(std::string_view s, size_t max_bytes);

}  // namespace vls::base
