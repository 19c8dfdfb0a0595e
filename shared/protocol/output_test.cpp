/*
 * Feeds TruncateOutput one table of inputs and checks each result's text, cut flag, size and UTF-8
 * validity. The inputs lie at or near the limit, hold invalid bytes, or do both.
 */
#include "shared/protocol/output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "shared/protocol/text_for_tests.hpp"

namespace vls::protocol {
namespace {

TEST(TruncateOutput, AtAndAroundTheLimit) {
  const std::size_t max = kMaxOutputBytes;
  const std::string ascii_max(max, 'a');
  struct Case {
    std::string name;
    std::string input;
    std::string want;
    bool cut;
  };
  // The 300,000-byte row keeps 131,072 characters of two bytes, exactly 262,144 bytes; its counts
  // are written out and must change with the limit. In the last row two invalid bytes become one
  // "?", so the text takes 1 + (max - 1) = max bytes, yet cut is true because the input was max +
  // 1 bytes long.
  const Case cases[] = {
      {"empty", "", "", false},
      {"exactly the limit", ascii_max, ascii_max, false},
      {"one byte over", ascii_max + "b", ascii_max, true},
      {"two-byte characters, 300,000 bytes", Repeat("é", 150000), Repeat("é", 131072), true},
      {"three-byte character ending at the limit", std::string(max - 3, 'a') + "€",
       std::string(max - 3, 'a') + "€", false},
      {"three-byte character across the limit (1 byte over)", std::string(max - 2, 'a') + "€",
       std::string(max - 2, 'a'), true},
      {"three-byte character across the limit (2 bytes over)", std::string(max - 1, 'a') + "€",
       std::string(max - 1, 'a'), true},
      {"four-byte character across the limit", std::string(max - 3, 'a') + "😀" + "tail",
       std::string(max - 3, 'a'), true},
      {"four-byte character ending at the limit", std::string(max - 4, 'a') + "😀" + "x",
       std::string(max - 4, 'a') + "😀", true},
      {"one invalid byte in ten",
       "abcd\xff"
       "efghi",
       "abcd?efghi", false},
      {"a run of invalid bytes is one ?", "a\xff\xfe\xc0\x80z", "a?z", false},
      {"truncated sequence at the end", "a\xe2\x82", "a?", false},
      {"a valid U+FFFD is kept", "a\xef\xbf\xbd\xff", "a\xef\xbf\xbd?", false},
      {"surrogate encoded in UTF-8", "a\xed\xa0\x80z", "a?z", false},
      {"invalid bytes in long output are replaced, not a reason to stop",
       "\xff" + std::string(max + 10, 'a'), "?" + std::string(max - 1, 'a'), true},
      {"long output made only of invalid bytes", std::string(max + 10, '\xff'), "?", true},
      {"long output that fits once its invalid runs are replaced",
       "\xff\xfe" + std::string(max - 1, 'a'), "?" + std::string(max - 1, 'a'), true},
  };
  for (const Case& c : cases) {
    const TruncatedOutput got = TruncateOutput(c.input);
    EXPECT_EQ(got.text.size(), c.want.size()) << c.name;
    // Compared as a bool, so a mismatch does not print two strings of up to a quarter of a
    // megabyte; the size comparison above and the case name tell what went wrong.
    EXPECT_TRUE(got.text == c.want) << c.name;
    EXPECT_EQ(got.cut, c.cut) << c.name;
    EXPECT_TRUE(base::ValidUTF8(got.text)) << c.name;
    EXPECT_LE(got.text.size(), max) << c.name;
  }
}

}  // namespace
}  // namespace vls::protocol
