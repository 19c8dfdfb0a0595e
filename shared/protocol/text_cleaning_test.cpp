#include "shared/protocol/text_cleaning.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vls::protocol {
namespace {

TEST(CleanLine, OneSpaceBetweenWordsAndNoneAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"   Jean\tPierre   ", "Jean Pierre"},
      {"", ""},
      {" \t\r\n ", ""},
      {"a\nb\rc", "a b c"},
      {"a\x01\x1f\x7f"
       "b",
       "a b"},
      {"a\u0085b\u0090c", "a b c"},                 // C1 controls
      {"a\u2028b\u2029c", "a b c"},                 // line and paragraph separators
      {"a\u00a0\u00a0b\u3000c\u2003d", "a b c d"},  // Unicode white space
      {"déjà vu", "déjà vu"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},                                               // invalid bytes become U+FFFD
      {"\u200bzero\u200bwidth", "\u200bzero\u200bwidth"},  // not white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanLine(in), want) << in;
}

TEST(CleanBlock, LinesCleanedAndOneEmptyLineKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"Premier paragraphe.\n\n\n\nSecond paragraphe.",
       "Premier paragraphe.\n\nSecond paragraphe."},
      {"\n\n   \n  Bonjour  le  monde \n\n", "Bonjour le monde"},
      {"a\r\nb\r\n\r\n\r\nc", "a\nb\n\nc"},
      {"a\rb", "a b"},           // a lone CR is a space
      {"a\r\r\nb", "a\nb"},      // CR then CR LF: the first CR is a space at the end
      {"a\n \t \nb", "a\n\nb"},  // a line of white space is an empty line
      {"a\u2028b", "a b"},
      {"", ""},
      {"\n\n\n", ""},
      {"  un  \n  deux  ", "un\ndeux"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanBlock(in), want) << in;
}

}  // namespace
}  // namespace vls::protocol
