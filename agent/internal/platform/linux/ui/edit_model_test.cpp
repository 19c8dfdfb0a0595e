/*
 * Exercises the edit model through its public methods: insertion, the limit, deletion, selection
 * and caret moves. The table tests build a new EditModel for each row, so one row cannot affect
 * another, while the other tests carry one model through a sequence of steps. Where a test needs a
 * caret or selection it sets it after SetText, which puts the caret back at 0. Positions are in
 * UTF-16 units, so a surrogate pair or a CR LF counts as two.
 */
#include "agent/internal/platform/linux/ui/edit_model.hpp"

#include <gtest/gtest.h>

#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// Texts are compared as UTF-8 strings, which a failure message can show readably.
std::string Utf8(const std::u16string& s) { return base::DecodeUTF16(s); }

// In the blank lines row, "\n", "\r\n" and "\r" follow one another and give three breaks: a CR
// joins with an LF directly after it, but an LF does not join with a CR that follows.
TEST(EditModelTest, InsertionFollowsTheStyles) {
  struct Case {
    const char* name;
    bool multiline, uppercase;
    std::u16string typed;
    std::u16string want;
  } cases[] = {
      {"plain", false, false, u"abc", u"abc"},
      {"upper case", false, true, u"a1b-c", u"A1B-C"},
      {"upper case accents", false, true, u"déjà", u"DÉJÀ"},
      {"single line stops at CR LF", false, false, u"one\r\ntwo", u"one"},
      {"single line stops at LF", false, false, u"one\ntwo", u"one"},
      {"single line stops at CR", false, false, u"one\rtwo", u"one"},
      {"single line, break first", false, false, u"\r\ntwo", u""},
      {"multi-line keeps CR LF", true, false, u"a\r\nb", u"a\r\nb"},
      {"multi-line makes LF a CR LF", true, false, u"a\nb\n", u"a\r\nb\r\n"},
      {"multi-line makes CR a CR LF", true, false, u"a\rb", u"a\r\nb"},
      {"multi-line blank lines", true, false, u"a\n\r\n\rb", u"a\r\n\r\n\r\nb"},
  };
  for (const Case& c : cases) {
    EditModel m(c.multiline, c.uppercase);
    (void)m.ReplaceSelection(c.typed);
    EXPECT_EQ(Utf8(m.Text()), Utf8(c.want)) << c.name;
    // The caret is expected after the text as stored, not as typed: "a\nb\n" is 4 units typed but
    // 6 stored, so the caret is at 6.
    EXPECT_EQ(m.Caret(), c.want.size()) << c.name;
    EXPECT_FALSE(m.HasSelection()) << c.name;
  }
}

// The line break row shows that the room is measured after normalising: "\nc" becomes three units
// with room for one. Cutting there would leave a lone CR, so the cut drops to 0 and the insertion
// is refused. In "cut to the room left" part of the text goes in, so both flags are set.
TEST(EditModelTest, TheLimitCountsUtf16UnitsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    bool multiline;
    std::size_t limit;
    std::u16string before;
    std::u16string typed;
    std::u16string want;
    bool changed, hit_limit;
  } cases[] = {
      {"fits exactly", false, 3, u"ab", u"c", u"abc", true, false},
      {"full: refused", false, 3, u"abc", u"d", u"abc", false, true},
      {"cut to the room left", false, 4, u"ab", u"cdef", u"abcd", true, true},
      // U+1F600 takes two units: with one unit left it does not go in at all.
      {"no half pair", false, 3, u"ab", u"\U0001F600", u"ab", false, true},
      {"a pair fits in two", false, 4, u"ab", u"\U0001F600", u"ab\U0001F600", true, false},
      {"no half line break", true, 3, u"ab", u"\nc", u"ab", false, true},
      {"é is one unit", false, 2, u"", u"éé", u"éé", true, false},
  };
  for (const Case& c : cases) {
    EditModel m(c.multiline, false);
    (void)m.SetText(c.before);
    // The limit is set after the text, and the caret then moved to the end; left at 0, the typed
    // text would go in front.
    m.SetLimit(c.limit);
    m.MoveCaret(c.before.size(), false);
    const EditChange change = m.ReplaceSelection(c.typed);
    EXPECT_EQ(Utf8(m.Text()), Utf8(c.want)) << c.name;
    EXPECT_EQ(change.changed, c.changed) << c.name;
    EXPECT_EQ(change.hit_limit, c.hit_limit) << c.name;
  }
}

// Limit 5 with "hello" is full, but the selection from 1 to 4 leaves 2 units kept and room for 3,
// just enough for "ELP". The caret ends at 1 + 3 = 4.
TEST(EditModelTest, ReplacingASelectionFreesItsRoomFirst) {
  EditModel m(false, false);
  m.SetLimit(5);
  (void)m.ReplaceSelection(u"hello");
  m.SetSelection(1, 4);
  const EditChange change = m.ReplaceSelection(u"ELP");
  EXPECT_EQ(Utf8(m.Text()), "hELPo");
  EXPECT_TRUE(change.changed);
  EXPECT_FALSE(change.hit_limit);
  EXPECT_EQ(m.Caret(), 4u);
}

TEST(EditModelTest, SetTextIgnoresTheLimitAndLowersTheLimitKeepsTheText) {
  EditModel m(false, false);
  m.SetLimit(2);
  EXPECT_TRUE(m.SetText(u"longer").changed);
  EXPECT_EQ(Utf8(m.Text()), "longer");
  EXPECT_EQ(m.Caret(), 0u);
  EXPECT_FALSE(m.SetText(u"longer").changed);
  // Six units are already over the limit of 2, so the room is 0, not a negative number wrapped
  // round, and "x" is refused.
  EXPECT_TRUE(m.ReplaceSelection(u"x").hit_limit);
  m.SetLimit(0);
  EXPECT_EQ(m.Limit(), EditModel::kLargestLimit);
  EXPECT_EQ(EditModel(false, false).Limit(), EditModel::kDefaultLimit);
}

// The rows with carets at 0 and 3 in "abc" cover both ends, where there is nothing to take and no
// change may be reported. The selection from 4 to 1 runs backwards and must delete the same range
// as a forward one.
TEST(EditModelTest, BackspaceAndDeleteTakeWholeCharacters) {
  struct Case {
    const char* name;
    std::u16string text;
    long long sel_start, sel_end;
    bool backspace;
    std::u16string want;
    std::size_t caret;
  } cases[] = {
      {"backspace one", u"abc", 2, 2, true, u"ac", 1},
      {"backspace at start", u"abc", 0, 0, true, u"abc", 0},
      {"delete one", u"abc", 1, 1, false, u"ac", 1},
      {"delete at end", u"abc", 3, 3, false, u"abc", 3},
      {"backspace a pair", u"a\U0001F600b", 3, 3, true, u"ab", 1},
      {"delete a pair", u"a\U0001F600b", 1, 1, false, u"ab", 1},
      {"backspace a line break", u"a\r\nb", 3, 3, true, u"ab", 1},
      {"delete a line break", u"a\r\nb", 1, 1, false, u"ab", 1},
      {"backspace the selection", u"abcdef", 4, 1, true, u"aef", 1},
      {"delete the selection", u"abcdef", 1, 4, false, u"aef", 1},
  };
  for (const Case& c : cases) {
    // Multi-line, because a single-line model would cut "a\r\nb" to "a" and the line break rows
    // would test nothing.
    EditModel m(true, false);
    (void)m.SetText(c.text);
    m.SetSelection(c.sel_start, c.sel_end);
    const EditChange change = c.backspace ? m.Backspace() : m.Delete();
    EXPECT_EQ(Utf8(m.Text()), Utf8(c.want)) << c.name;
    EXPECT_EQ(change.changed, c.want != c.text) << c.name;
    EXPECT_EQ(m.Caret(), c.caret) << c.name;
  }
}

TEST(EditModelTest, SetSelectionAsEmSetSel) {
  struct Case {
    long long start, end;
    std::size_t anchor, caret;
  } cases[] = {
      {0, -1, 0, 6},   // all
      {2, 4, 2, 4},    // caret at the end given
      {4, 2, 4, 2},    // backwards
      {3, 100, 3, 6},  // beyond the text: its end
      {-1, 0, 5, 5},   // -1 deselects, the caret stays where it was
      {2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    EditModel m(false, false);
    (void)m.SetText(u"abcdef");
    // Starts from a selection with its ends at 1 and 5, so the -1 row can show that the anchor
    // joins the caret at 5 and that the end given, 0, is ignored.
    m.SetSelection(1, 5);
    m.SetSelection(c.start, c.end);
    EXPECT_EQ(m.Anchor(), c.anchor) << c.start << "," << c.end;
    EXPECT_EQ(m.Caret(), c.caret) << c.start << "," << c.end;
  }
}

TEST(EditModelTest, PositionsInsideACharacterMoveToItsStart) {
  EditModel m(true, false);
  (void)m.SetText(u"a\U0001F600\r\nb");  // a, pair at 1-2, CR LF at 3-4, b at 5
  // Position 2 is the low half of the pair and goes to 1; position 4 is the LF and goes back to
  // its CR at 3.
  m.SetSelection(2, 4);
  EXPECT_EQ(m.Anchor(), 1u);
  EXPECT_EQ(m.Caret(), 3u);
  m.MoveCaret(2, false);
  EXPECT_EQ(m.Caret(), 1u);
}

TEST(EditModelTest, LeftAndRightCrossCharactersAndCollapseSelections) {
  EditModel m(true, false);
  (void)m.SetText(u"a\U0001F600\r\nb");
  m.MoveCaret(0, false);
  // The steps skip 2 and 4, which lie inside the pair and the line break. The repeated 6 checks
  // that Right at the end stays there, as the repeated 0 does for Left.
  const std::size_t rights[] = {1, 3, 5, 6, 6};
  for (std::size_t want : rights) {
    m.Right(false);
    EXPECT_EQ(m.Caret(), want);
  }
  const std::size_t lefts[] = {5, 3, 1, 0, 0};
  for (std::size_t want : lefts) {
    m.Left(false);
    EXPECT_EQ(m.Caret(), want);
  }
  // Shift extends from the anchor; without Shift a selection collapses to its side.
  m.Right(true);
  // The first step selects "a" and the second takes in the whole pair, so the caret is at 3 and
  // the anchor still at 0.
  m.Right(true);
  EXPECT_EQ(m.Anchor(), 0u);
  EXPECT_EQ(Utf8(m.SelectedText()), "a\U0001F600");
  m.Left(false);
  EXPECT_EQ(m.Caret(), 0u);
  EXPECT_FALSE(m.HasSelection());
  m.SetSelection(1, 5);
  // The caret is already at 5, so staying there shows that Right collapses the selection without
  // also stepping to 6.
  m.Right(false);
  EXPECT_EQ(m.Caret(), 5u);
  EXPECT_FALSE(m.HasSelection());
}

// The text is at its limit of 3, but with all of it selected nothing is kept, so the room is 3
// again and "x" goes in without reaching the limit.
TEST(EditModelTest, TypingOverASelectionWhenFullStillReplacesIt) {
  EditModel m(false, false);
  m.SetLimit(3);
  (void)m.ReplaceSelection(u"abc");
  m.SelectAll();
  const EditChange change = m.ReplaceSelection(u"x");
  EXPECT_TRUE(change.changed);
  EXPECT_FALSE(change.hit_limit);
  EXPECT_EQ(Utf8(m.Text()), "x");
}

}  // namespace
}  // namespace vls::platform
