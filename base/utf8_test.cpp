/*
 * Checks the UTF-8 functions mostly through tables of input and expected result. Decoding comes
 * first, forwards and backwards, then validity and repair, counting, encoding at the length
 * limits, and cuts. Many inputs are deliberately malformed, so the decoding and repair loops print
 * them through PrintToString, which escapes unprintable bytes in failure messages.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

// Shared by the forward and backward decoding tables; width tells an invalid byte (1) from an
// encoded U+FFFD (3), as both have the rune kRuneError.
struct DecodeCase {
  std::string input;
  char32_t rune;
  size_t width;
};

TEST(Utf8, DecodeRuneFollowsGoRules) {
  const DecodeCase cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\x7F", 0x7F, 1},
      {"é", 0xE9, 2},
      {"€x", 0x20AC, 3},
      {"😀", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},    // the largest rune
      {"\uFFFD", kRuneError, 3},            // an encoded U+FFFD is valid, width 3
      {"\x80", kRuneError, 1},              // lone continuation byte
      {"\xC0\x80", kRuneError, 1},          // overlong NUL
      {"\xC1\xBF", kRuneError, 1},          // overlong
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong three-byte form
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate U+D800
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xE2\x82", kRuneError, 1},  // truncated
      {"\xE2\x82x", kRuneError, 1},
      {"\xFF", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune r = DecodeRune(c.input);
    EXPECT_EQ(r.rune, c.rune) << testing::PrintToString(c.input);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.input);
  }
}

TEST(Utf8, DecodeLastRune) {
  // A stray continuation byte after a complete rune, as in €\xAC, must come back alone with width
  // 1. For \xED\xA0\x80 the walk back reaches ED, but decoding there uses 1 byte of 3, so the last
  // byte is reported as invalid.
  const DecodeCase cases[] = {
      {"", kRuneError, 0},      {"ab", 'b', 1},           {"aé", 0xE9, 2},
      {"a€", 0x20AC, 3},        {"😀", 0x1F600, 4},        {"a\x82\xAC", kRuneError, 1},
      {"€\xAC", kRuneError, 1}, {"a\xE2", kRuneError, 1}, {"\xED\xA0\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const DecodedRune r = DecodeLastRune(c.input);
    EXPECT_EQ(r.rune, c.rune) << testing::PrintToString(c.input);
    EXPECT_EQ(r.width, c.width) << testing::PrintToString(c.input);
  }
}

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string input;
    bool valid;
    std::string repaired;  // with "?" as the replacement
  };
  // In \xE2\x82\xE2\x82\xAC the second E2 is no continuation byte, so the first two bytes form one
  // invalid run and decoding picks up again at the complete €.
  const Case cases[] = {
      {"", true, ""},
      {"Prénom Nom", true, "Prénom Nom"},
      {"\uFFFD", true, "\uFFFD"},
      {"a\xFF"
       "b",
       false, "a?b"},
      {"a\xFF\xFE\xFD"
       "b",
       false, "a?b"},  // one run, one replacement
      {"\xFF"
       "a\xFF",
       false, "?a?"},                         // two runs
      {"\xC3\xA9\xC3", false, "é?"},          // truncated at the end
      {"\xED\xA0\x80z", false, "?z"},         // a surrogate is three invalid bytes
      {"\xFF\uFFFD\xFF", false, "?\uFFFD?"},  // a valid U+FFFD ends a run
      {"\xE2\x82\xE2\x82\xAC", false, "?€"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUTF8(c.input), c.valid) << testing::PrintToString(c.input);
    EXPECT_EQ(ToValidUTF8(c.input, "?"), c.repaired) << testing::PrintToString(c.input);
  }
  EXPECT_EQ(ToValidUTF8("a\xFF\xFE"), "a\uFFFD");
  EXPECT_EQ(ToValidUTF8("a\xFF", ""), "a");
}

TEST(Utf8, RuneCountCountsEachInvalidByte) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("héllo"), 5u);
  EXPECT_EQ(RuneCount("😀€é"), 3u);
  EXPECT_EQ(RuneCount("a\xFF\xFE"), 3u);
  // A truncated sequence is not one rune: E2 and 82 are counted separately.
  EXPECT_EQ(RuneCount("\xE2\x82"), 2u);
}

TEST(Utf8, EncodeRune) {
  EXPECT_EQ(EncodeRune('A'), "A");
  EXPECT_EQ(EncodeRune(0xE9), "é");
  // U+07FF and U+0800, then U+FFFF and U+10000, are the two sides of the steps from 2 to 3 and
  // from 3 to 4 bytes.
  EXPECT_EQ(EncodeRune(0x7FF), "\u07FF");
  EXPECT_EQ(EncodeRune(0x800), "\u0800");
  EXPECT_EQ(EncodeRune(0xFFFF), "\uFFFF");
  EXPECT_EQ(EncodeRune(0x10000), "\U00010000");
  EXPECT_EQ(EncodeRune(0x10FFFF), "\U0010FFFF");
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");  // surrogates cannot be encoded
  EXPECT_EQ(EncodeRune(0x110000), "\uFFFD");
  for (char32_t r :
       {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    const std::string s = EncodeRune(r);
    EXPECT_EQ(DecodeRune(s).rune, r);
    EXPECT_EQ(DecodeRune(s).width, s.size());
  }
}

TEST(Utf8, CutsByRuneNeverSplitARune) {
  const std::string text = "aé€😀b";  // widths 1, 2, 3, 4, 1
  EXPECT_EQ(FirstRunes(text, 0), "");
  EXPECT_EQ(FirstRunes(text, 2), "aé");
  EXPECT_EQ(FirstRunes(text, 4), "aé€😀");
  EXPECT_EQ(FirstRunes(text, 50), text);
  EXPECT_EQ(LastRunes(text, 0), "");
  EXPECT_EQ(LastRunes(text, 2), "😀b");
  EXPECT_EQ(LastRunes(text, 4), "é€😀b");
  EXPECT_EQ(LastRunes(text, 50), text);
  // Invalid bytes count as one rune each and are kept as they are.
  EXPECT_EQ(FirstRunes("\xFF\xFEz", 2), "\xFF\xFE");
  EXPECT_EQ(LastRunes("z\xFF\xFE", 1), "\xFE");

  // Runes end at bytes 1, 3, 6, 10 and 11, so a limit between two ends falls back to the lower
  // one: 5 gives 3 bytes and 9 gives 6.
  const std::pair<size_t, std::string> byteCuts[] = {
      {0, ""},    {1, "a"},   {2, "a"},     {3, "aé"},     {5, "aé"},
      {6, "aé€"}, {9, "aé€"}, {10, "aé€😀"}, {11, "aé€😀b"}, {99, "aé€😀b"},
  };
  for (const auto& [limit, want] : byteCuts) {
    EXPECT_EQ(CutBytes(text, limit), want) << limit;
    // Holds because text itself is valid; a cut of invalid input keeps its bad bytes.
    EXPECT_TRUE(ValidUTF8(CutBytes(text, limit)));
  }
  EXPECT_EQ(CutBytes("a\xFF\xFE", 2), "a\xFF");
}

}  // namespace
}  // namespace vls::base
