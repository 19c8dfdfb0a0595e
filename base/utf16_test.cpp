/*
 * Checks the UTF-16 conversions by round trips through both functions and by malformed input in
 * each direction.
 */
#include "base/utf16.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

TEST(UTF16, RoundTripsEveryPlane) {
  const std::string texts[] = {"", "abc", "Accès refusé.", "\u20AC", "\U0001F600 é \U0010FFFF"};
  for (const std::string& t : texts) EXPECT_EQ(DecodeUTF16(EncodeUTF16(t)), t) << t;
  // Pins the pair itself, since a round trip alone would also pass if both directions shared the
  // same mistake.
  EXPECT_EQ(EncodeUTF16("\U0001F600"), std::u16string(u"\xD83D\xDE00"));
}

TEST(UTF16, InvalidInputBecomesTheReplacementCharacter) {
  struct Case {
    std::u16string utf16;
    std::string want;
  };
  const Case cases[] = {
      {std::u16string(u"a\xD800"), "a\uFFFD"},                      // high surrogate at the end
      {std::u16string(u"\xDC00z"), "\uFFFDz"},                      // lone low surrogate
      {std::u16string(u"\xD800\xD800\xDC00"), "\uFFFD\U00010000"},  // pair after a lone high
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUTF16(c.utf16), c.want);
  // The literal is split because \xFFb would be read as one hexadecimal escape.
  EXPECT_EQ(EncodeUTF16("a\xFF"
                        "b"),
            std::u16string(u"a\uFFFDb"));
}

}  // namespace
}  // namespace vls::base
