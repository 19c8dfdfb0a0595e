#include "agent/internal/platform/linux/ui/edit_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::platform {
namespace {

// Every character 10 pixels wide, a surrogate pair included.
std::int32_t TenEach(std::u16string_view text) {
  std::int32_t w = 0;
  for (char16_t c : text) {
    // A low surrogate adds nothing, so a pair is counted once, by its high half: "a" and one pair
    // are three units but 20 pixels.
    if (c < 0xDC00 || c > 0xDFFF) w += 10;
  }
  return w;
}

// The lines as their texts, for readable failures.
std::vector<std::u16string> Texts(std::u16string_view text, const std::vector<EditLine>& lines) {
  std::vector<std::u16string> out;
  for (const EditLine& l : lines) out.emplace_back(text.substr(l.start, l.end - l.start));
  return out;
}

// Spaces at a line's end do not count against the width: at 40 pixels "abcd " measures 50 and
// still stays whole. At width 5 not even one character fits, yet a line must take one, or wrapping
// could not advance.
TEST(EditLayoutTest, WrapsAtSpacesBreaksLongWordsAndKeepsHardBreaks) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t width;
    std::vector<std::u16string> want;
  } cases[] = {
      {"empty", u"", 100, {u""}},
      {"fits", u"one two", 100, {u"one two"}},
      {"wraps after the space", u"one two three", 80, {u"one two ", u"three"}},
      {"exact width", u"abcd efgh", 40, {u"abcd ", u"efgh"}},
      {"spaces stay at the line's end", u"ab    cd", 30, {u"ab    ", u"cd"}},
      {"long word broken", u"abcdefgh", 30, {u"abc", u"def", u"gh"}},
      {"long word after a short one", u"ab cdefgh", 30, {u"ab ", u"cde", u"fgh"}},
      {"pair never split", u"a\U0001F600\U0001F600b", 20, {u"a\U0001F600", u"\U0001F600b"}},
      {"narrower than a character", u"abc", 5, {u"a", u"b", u"c"}},
      {"hard breaks", u"a\r\n\r\nb", 100, {u"a", u"", u"b"}},
      {"trailing break", u"a\r\n", 100, {u"a", u""}},
      {"wrap then break", u"aa bb\r\ncc", 30, {u"aa ", u"bb", u"cc"}},
      {"no width: no wrap", u"aa bb", 0, {u"aa bb"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(c.text, WrapLines(c.text, c.width, TenEach)), c.want) << c.name;
  }
}

TEST(EditLayoutTest, ThePositionAtTheEndOfAWrappedLineBelongsToTheNext) {
  const std::u16string text = u"one two\r\nx";
  const std::vector<EditLine> lines = WrapLines(text, 50, TenEach);  // "one ", "two", "x"
  ASSERT_EQ(lines.size(), 3u);
  struct Case {
    std::size_t position, line;
  } cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {9, 2}, {10, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(LineOfPosition(lines, c.position), c.line) << c.position;
  }
}

// The pair takes units 2 and 3, so the boundaries 0, 1, 2, 4, 5, 6 lie at x 0 to 50 in tens. An x
// of 26 is nearer 30 than 20 and gives 4; 3 is no boundary.
TEST(EditLayoutTest, PositionAtXTakesTheNearestBoundary) {
  const std::u16string text = u"ab\U0001F600cd";
  const EditLine line{0, text.size()};
  struct Case {
    std::int32_t x;
    std::size_t want;
  } cases[] = {{-5, 0}, {0, 0},  {4, 0},  {6, 1},  {14, 1},
               {16, 2}, {26, 4}, {44, 5}, {46, 6}, {500, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(PositionAtX(text, line, c.x, TenEach), c.want) << c.x;
  }
  EXPECT_EQ(XOfPosition(text, line, 4, TenEach), 30);
  EXPECT_EQ(XOfPosition(text, EditLine{2, 4}, 9, TenEach), 10);  // clamped to the line
}

// The caret needs a pixel of its own: 120 in a view of 100 gives 120 - 100 + 1, plus a quarter
// view of 25, so 46. The largest scroll is the text width + 1 - view, which holds 300 to 201.
TEST(EditLayoutTest, HorizontalScrollKeepsTheCaretInView) {
  struct Case {
    const char* name;
    std::int32_t offset, caret_x, view, text_width, want;
  } cases[] = {
      {"in view", 0, 50, 100, 300, 0},
      {"past the right edge", 0, 120, 100, 300, 46},
      {"at the right edge", 0, 100, 100, 300, 26},
      {"not beyond the text", 0, 300, 100, 300, 201},
      {"before the left edge", 150, 100, 100, 300, 75},
      {"never before the start", 150, 10, 100, 300, 0},
      {"text shrank: scroll back", 200, 120, 100, 150, 51},
      {"text fits", 40, 60, 100, 80, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrollToShowX(c.offset, c.caret_x, c.view, c.text_width), c.want) << c.name;
  }
}

// With 10 lines and 5 visible the first line can be at most 5, which is why a start of 8 comes
// back to 5.
TEST(EditLayoutTest, VerticalScrollKeepsTheCaretLineInView) {
  struct Case {
    std::size_t first, caret_line, visible, count, want;
  } cases[] = {
      {0, 2, 5, 10, 0}, {0, 5, 5, 10, 1}, {0, 9, 5, 10, 5},
      {6, 3, 5, 10, 3}, {8, 9, 5, 10, 5},  // no blank below the last line
      {3, 1, 5, 3, 0},                     // shorter than the view
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrollToShowLine(c.first, c.caret_line, c.visible, c.count), c.want)
        << c.first << " " << c.caret_line;
  }
}

}  // namespace
}  // namespace vls::platform
