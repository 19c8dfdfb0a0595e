/*
 * Checks the layout with a made-up font whose characters all have one width, so each expected
 * position can be worked out by hand. A table of cases compares the lines, the box and the height
 * for the breaking, wrapping, alignment, ellipsis and prefix rules. Two more tests look at the
 * underlined byte ranges, which the table leaves out.
 */
#include "agent/internal/platform/linux/ui/text_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/internal/platform/ui_constants.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// Every character 10 pixels wide, lines 16 pixels apart.
constexpr std::int32_t kCharWidth = 10;
// Differs from the character width, so a mix-up of the two directions would show in the results.
constexpr std::int32_t kLineHeight = 16;

// Counts characters rather than bytes: "é" is two bytes but 10 pixels wide. The accented ellipsis
// case depends on this, as "ééé..." must measure 60.
std::int32_t Measure(std::string_view line) {
  return static_cast<std::int32_t>(base::RuneCount(line)) * kCharWidth;
}

// The part of a laid out line that the table checks. The defaulted comparison lets whole vectors
// be compared at once, which also catches a missing or extra line.
struct Line {
  std::string text;
  std::int32_t x, y;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> LinesOf(const TextLayout& layout) {
  std::vector<Line> lines;
  for (const LaidOutLine& l : layout.lines) lines.push_back({l.text, l.x, l.y});
  return lines;
}

// Each expected value follows from 10 pixels a character and 16 a line. For "Bonjour le monde" in
// 100 pixels, ten characters fit; three go to the dots, which leaves "Bonjour".
TEST(TextLayoutTest, PlacesLinesAsDrawTextDoes) {
  struct Case {
    const char* name;
    std::string text;
    // Left, top, right, bottom. Several wrapping cases have a height of 0, since the layout does
    // not cut lines at the bottom.
    WinRect r;
    std::uint32_t format;
    std::vector<Line> lines;
    // Alignment does not move the box. Centred in {10, 0, 110, 100}, "abcd" starts at 10 + (100 -
    // 40) / 2 = 40, yet the box still goes from 10 to 10 + 40 = 50.
    WinRect box;
    // Equals the box's height except with vertical centring on a single line, where the gap above
    // the line counts too: 12 + 16 = 28.
    std::int32_t height;
  } cases[] = {
      {"one line",
       "Terminer",
       {5, 7, 200, 50},
       kDtSingleLine,
       {{"Terminer", 5, 7}},
       {5, 7, 85, 23},
       16},
      {"empty", "", {0, 0, 100, 0}, kDtWordBreak, {}, {0, 0, 0, 0}, 0},
      {"CRLF, LF and CR end lines",
       "ab\r\ncd\nef\rgh",
       {0, 0, 100, 100},
       kDtLeft,
       {{"ab", 0, 0}, {"cd", 0, 16}, {"ef", 0, 32}, {"gh", 0, 48}},
       {0, 0, 20, 64},
       64},
      {"a break at the end starts no line",
       "ab\r\n",
       {0, 0, 100, 100},
       0,
       {{"ab", 0, 0}},
       {0, 0, 20, 16},
       16},
      {"an empty line between breaks counts",
       "ab\n\ncd",
       {0, 0, 100, 100},
       0,
       {{"ab", 0, 0}, {"", 0, 16}, {"cd", 0, 32}},
       {0, 0, 20, 48},
       48},
      {"single line drops the breaks",
       "ab\r\ncd",
       {0, 0, 100, 100},
       kDtSingleLine,
       {{"abcd", 0, 0}},
       {0, 0, 40, 16},
       16},
      {"word break at spaces",
       "un deux trois quatre",
       {0, 0, 100, 0},
       kDtWordBreak,
       {{"un deux", 0, 0}, {"trois", 0, 16}, {"quatre", 0, 32}},
       {0, 0, 70, 48},
       48},
      {"a word wider than the line overflows on its own line",
       "a anticonstitutionnellement b",
       {0, 0, 100, 0},
       kDtWordBreak,
       {{"a", 0, 0}, {"anticonstitutionnellement", 0, 16}, {"b", 0, 32}},
       {0, 0, 250, 48},
       48},
      {"the spaces at a break are dropped",
       "abcd    efgh",
       {0, 0, 60, 0},
       kDtWordBreak,
       {{"abcd", 0, 0}, {"efgh", 0, 16}},
       {0, 0, 40, 32},
       32},
      {"word break keeps the hard breaks",
       "aa bb\r\ncc",
       {0, 0, 100, 0},
       kDtWordBreak,
       {{"aa bb", 0, 0}, {"cc", 0, 16}},
       {0, 0, 50, 32},
       32},
      {"centred per line",
       "abcd\nab",
       {10, 0, 110, 100},
       kDtCenter,
       {{"abcd", 40, 0}, {"ab", 50, 16}},
       {10, 0, 50, 32},
       32},
      {"right aligned per line",
       "abcd\nab",
       {10, 0, 110, 100},
       kDtRight,
       {{"abcd", 70, 0}, {"ab", 90, 16}},
       {10, 0, 50, 32},
       32},
      {"vertically centred on one line",
       "ab",
       {0, 10, 100, 50},
       kDtSingleLine | kDtVCenter,
       {{"ab", 0, 22}},
       {0, 10, 20, 26},
       28},
      {"no vertical centring on several lines",
       "ab",
       {0, 10, 100, 50},
       kDtVCenter,
       {{"ab", 0, 10}},
       {0, 10, 20, 26},
       16},
      {"an ellipsis ends what does not fit",
       "Bonjour le monde",
       {0, 0, 100, 20},
       kDtSingleLine | kDtEndEllipsis,
       {{"Bonjour...", 0, 0}},
       {0, 0, 100, 16},
       16},
      {"what fits keeps no ellipsis",
       "Bonjour",
       {0, 0, 100, 20},
       kDtSingleLine | kDtEndEllipsis,
       {{"Bonjour", 0, 0}},
       {0, 0, 70, 16},
       16},
      {"an ellipsis counts characters, not bytes",
       "éééééééééééé",
       {0, 0, 60, 20},
       kDtSingleLine | kDtEndEllipsis,
       {{"ééé...", 0, 0}},
       {0, 0, 60, 16},
       16},
      {"only the ellipsis when nothing else fits",
       "abcdef",
       {0, 0, 20, 20},
       kDtSingleLine | kDtEndEllipsis,
       {{"...", 0, 0}},
       {0, 0, 30, 16},
       16},
      {"a prefix is not shown",
       "&Fichier",
       {0, 0, 100, 0},
       kDtSingleLine,
       {{"Fichier", 0, 0}},
       {0, 0, 70, 16},
       16},
      {"a double ampersand shows one",
       "A && B",
       {0, 0, 100, 0},
       kDtSingleLine,
       {{"A & B", 0, 0}},
       {0, 0, 50, 16},
       16},
      {"a last lone ampersand is dropped",
       "AB&",
       {0, 0, 100, 0},
       kDtSingleLine,
       {{"AB", 0, 0}},
       {0, 0, 20, 16},
       16},
      {"no prefix keeps every ampersand",
       "A && &B",
       {0, 0, 100, 0},
       kDtSingleLine | kDtNoPrefix,
       {{"A && &B", 0, 0}},
       {0, 0, 70, 16},
       16},
  };
  // The checks in this loop do not stop the test, so one run reports all the failing cases, each
  // by its name.
  for (const Case& c : cases) {
    const TextLayout layout = LayOutText(c.text, c.r, c.format, kLineHeight, Measure);
    EXPECT_EQ(LinesOf(layout), c.lines) << c.name;
    EXPECT_EQ(layout.box, c.box) << c.name;
    EXPECT_EQ(layout.height, c.height) << c.name;
  }
}

// The text resolves to "Fichier\nÉdition &\né". The second line starts at byte 8 and its "d" is at
// byte 10, so the range expected is (2, 3), counted from the line and not from the text.
TEST(TextLayoutTest, UnderlinesThePrefixedCharacterOfItsLine) {
  const TextLayout layout =
      LayOutText("&Fichier\nÉ&dition &&\n&é", {0, 0, 200, 0}, 0, kLineHeight, Measure);
  // Stops the test here when the count is wrong, as the checks below index the lines.
  ASSERT_EQ(layout.lines.size(), 3u);
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(layout.lines[0].underlined, (Ranges{{0, 1}}));
  // "&&" leaves a plain "&" and adds no underline, so the only range on this line is that of the
  // "d".
  EXPECT_EQ(layout.lines[1].text, "Édition &");
  EXPECT_EQ(layout.lines[1].underlined, (Ranges{{2, 3}}));  // after the two bytes of "É"
  EXPECT_EQ(layout.lines[2].underlined, (Ranges{{0, 2}}));  // "é" is two bytes
  // With prefixes off, the "&" is an ordinary character and marks nothing.
  EXPECT_TRUE(LayOutText("&Fichier", {0, 0, 200, 0}, kDtNoPrefix, kLineHeight, Measure)
                  .lines[0]
                  .underlined.empty());
}

// "abcdefgh" is 80 pixels wide in a rectangle of 60, so three characters and the dots remain. The
// "h" was underlined at bytes 7 to 8, past the three bytes kept, so its range must go; left in, it
// would point beyond the text.
TEST(TextLayoutTest, AnEllipsisDropsTheUnderlineItCut) {
  const TextLayout layout =
      LayOutText("abcdefg&h", {0, 0, 60, 0}, kDtSingleLine | kDtEndEllipsis, kLineHeight, Measure);
  ASSERT_EQ(layout.lines.size(), 1u);
  // One more character would make 70 pixels.
  EXPECT_EQ(layout.lines[0].text, "abc...");
  EXPECT_TRUE(layout.lines[0].underlined.empty());
}

}  // namespace
}  // namespace vls::platform
