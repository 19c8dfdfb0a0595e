/*
 * Checks the cuts on tables of short French texts, with accents to show that characters are
 * counted and not bytes.
 */
#include "agent/internal/core/commands/text_cuts.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

TEST(TextCutsTest, FirstLine) {
  struct Case {
    std::string_view text;
    size_t n;
    std::string_view want;
  };
  // Leading blank lines are trimmed before the cut, so "une" is found and not an empty line. A
  // lone CR ends a line too.
  const Case cases[] = {
      {"  Accès refusé.\r\nsuite", 100, "Accès refusé."},
      {"\n\n  une\ndeux", 100, "une"},
      {"sans fin de ligne", 4, "sans"},
      {"éèàç", 3, "éèà"},  // code points, not bytes
      {"a\rb", 10, "a"},
      {"   ", 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(firstLine(c.text, c.n), c.want) << c.text;
}

TEST(TextCutsTest, TailLines) {
  struct Case {
    std::string_view text;
    size_t n;
    std::string_view want;
  };
  // The "…" line comes on top of the n lines kept: with n = 2, three lines give "…" and the last
  // two.
  const Case cases[] = {
      {"\n un\ndeux\ntrois \n", 3, "un\ndeux\ntrois"},
      {"un\ndeux\ntrois", 2, "…\ndeux\ntrois"},
      {"un\ndeux", 1, "…\ndeux"},
      {"", 2, ""},
      {"seule", 1, "seule"},
  };
  for (const Case& c : cases) EXPECT_EQ(tailLines(c.text, c.n), c.want) << c.text;
}

TEST(TextCutsTest, UpperFirst) {
  EXPECT_EQ(upperFirst("le logiciel"), "Le logiciel");
  EXPECT_EQ(upperFirst("écran"), "Écran");  // a whole character of two bytes
  EXPECT_EQ(upperFirst(""), "");
  EXPECT_EQ(upperFirst("9 fois"), "9 fois");
  // The literal is split because "\xffabc" would be read as one long hexadecimal escape.
  EXPECT_EQ(upperFirst("\xff"
                       "abc"),
            "\xff"
            "abc");
}

}  // namespace
}  // namespace vls::core
