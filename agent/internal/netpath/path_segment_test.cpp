/*
 * Checks the escaping against literal pairs, among them a letter of two UTF-8 bytes, and the
 * refusal of empty and dot texts.
 */
#include "agent/internal/netpath/path_segment.hpp"

#include <gtest/gtest.h>

namespace vls::netpath {
namespace {

TEST(PathSegmentTest, OnlyUnreservedBytesStayAsTheyAre) {
  struct Case {
    std::string_view text, escaped;
  };
  for (const Case& c : {Case{"abc-DEF_0.9~", "abc-DEF_0.9~"}, Case{"a/b", "a%2Fb"},
                        Case{"x?y#z", "x%3Fy%23z"}, Case{"100%", "100%25"},
                        Case{"a\\b c", "a%5Cb%20c"}, Case{"é", "%C3%A9"}, Case{"..", ".."}}) {
    EXPECT_EQ(EscapePathSegment(c.text), c.escaped) << c.text;
  }
}

TEST(PathSegmentTest, EmptyAndDotTextsNameNoSegmentOfTheirOwn) {
  for (std::string_view text : {"", ".", ".."}) EXPECT_FALSE(NamesOneSegment(text)) << text;
  // Near misses pass: escaping turns "./" into ".%2F" and "%2E" into "%252E", so neither ends up
  // as a dot segment.
  for (std::string_view text : {"...", "a", "./", "%2E"})
    EXPECT_TRUE(NamesOneSegment(text)) << text;
}

}  // namespace
}  // namespace vls::netpath
