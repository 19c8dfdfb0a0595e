#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace vls::base {
namespace {

TEST(Unicode, IsSpaceOnBoundaryCodePoints) {
  const char32_t spaces[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    0x85,   0xA0,
                             0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(IsSpace(r)) << std::hex << uint32_t(r);
  const char32_t others[] = {0x08,   0x0E,   0x1F,   'a',    0x84,   0x86,   0x9F,   0xA1,  0x180E,
                             0x1FFF, 0x200B, 0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001, 0xFFFD};
  for (char32_t r : others) EXPECT_FALSE(IsSpace(r)) << std::hex << uint32_t(r);
}

TEST(Unicode, ControlRules) {
  struct Case {
    char32_t rune;
    bool control;
    bool controlOrSeparator;
  };
  const Case cases[] = {
      {0x00, true, true},     {0x1F, true, true},    {0x20, false, false},  {0x7E, false, false},
      {0x7F, true, true},     {0x80, false, true},   {0x9F, false, true},   {0xA0, false, false},
      {0x2027, false, false}, {0x2028, false, true}, {0x2029, false, true}, {0x202A, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsControl(c.rune), c.control) << std::hex << uint32_t(c.rune);
    EXPECT_EQ(IsControlOrSeparator(c.rune), c.controlOrSeparator) << std::hex << uint32_t(c.rune);
  }
}

TEST(Unicode, Classes) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_TRUE(IsPrint(0xE9));     // é
  EXPECT_TRUE(IsPrint(0x301));    // combining acute accent (a mark)
  EXPECT_TRUE(IsPrint(0x20AC));   // €
  EXPECT_TRUE(IsPrint(0x1F600));  // emoji, a symbol
  EXPECT_TRUE(IsPrint(0xFFFD));
  EXPECT_FALSE(IsPrint(0xA0));  // a space other than the ASCII one
  EXPECT_FALSE(IsPrint(0x2028));
  EXPECT_FALSE(IsPrint(0xAD));  // soft hyphen, a format character
  EXPECT_FALSE(IsPrint(0x85));
  EXPECT_FALSE(IsPrint(0xE000));  // private use
  EXPECT_FALSE(IsPrint(0x378));   // unassigned

  EXPECT_TRUE(IsLetter('z'));
  EXPECT_TRUE(IsLetter(0xDF));
  EXPECT_TRUE(IsLetter(0x4E2D));  // 中
  EXPECT_FALSE(IsLetter('1'));
  EXPECT_FALSE(IsLetter('_'));

  EXPECT_TRUE(IsDigit('7'));
  EXPECT_TRUE(IsDigit(0x663));  // Arabic-Indic three
  EXPECT_FALSE(IsDigit(0xB2));  // superscript two is a number, not a digit
  EXPECT_FALSE(IsDigit('a'));
}

TEST(Unicode, SimpleCaseMapping) {
  struct Case {
    std::string input, upper, lower;
  };
  const Case cases[] = {
      {"abc XYZ 123", "ABC XYZ 123", "abc xyz 123"},
      {"élève", "ÉLÈVE", "élève"},
      {"Straße", "STRAßE", "straße"},     // no expansion to "SS"
      {"ẞ", "ẞ", "ß"},                    // capital sharp s
      {"ı", "I", "ı"},                    // dotless i
      {"İ", "İ", "i"},                    // dotted capital I
      {"ǅ", "Ǆ", "ǆ"},                    // title case
      {"ſ", "S", "ſ"},                    // long s
      {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφοσ"},  // no final-sigma rule
      {"h4zn-8cve", "H4ZN-8CVE", "h4zn-8cve"},
      {"a\xFF-", "A\uFFFD-", "a\uFFFD-"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUpper(c.input), c.upper) << c.input;
    EXPECT_EQ(ToLower(c.input), c.lower) << c.input;
  }
  EXPECT_EQ(ToUpper(char32_t{0xE9}), char32_t{0xC9});
  EXPECT_EQ(ToLower(char32_t{0x212A}), char32_t{'k'});  // Kelvin sign
  EXPECT_EQ(ToUpper(char32_t{0x110000}), char32_t{0x110000});
}

TEST(Unicode, EqualFold) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"server_url", "Server_URL", true},
      {"élève", "ÉLÈVE", true},
      {"k", "\u212A", true},  // Kelvin sign
      {"s", "ſ", true},
      {"ß", "ẞ", true},
      {"σ", "ς", true},
      {"µ", "Μ", true},  // micro sign and capital mu
      {"ǅ", "ǆ", true},
      {"Straße", "STRASSE", false},
      {"i", "İ", false},
      {"I", "ı", false},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"a", "à", false},
      {"a\xFF", "a\xFE", true},  // as in Go, every invalid byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Unicode, TrimSpaceAndFields) {
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace(" \t\n "), "");
  EXPECT_EQ(TrimSpace("\u00A0 Jean \u3000\r\n"), "Jean");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");  // an invalid byte is not white space
  EXPECT_EQ(TrimLeftSpace("  a  "), "a  ");
  EXPECT_EQ(TrimRightSpace("  a  "), "  a");
  EXPECT_EQ(TrimSpace("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not white space

  using Fs = std::vector<std::string_view>;
  EXPECT_EQ(Fields(""), Fs{});
  EXPECT_EQ(Fields(" \t "), Fs{});
  EXPECT_EQ(Fields("  Jean\tPierre \u00A0Dupont\u2028"), (Fs{"Jean", "Pierre", "Dupont"}));
  EXPECT_EQ(Fields("un"), Fs{"un"});
}

}  // namespace
}  // namespace vls::base
