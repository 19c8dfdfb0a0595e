/*
 * Sends keys, characters, mouse and window messages to an EDIT control in a ControlsHarness and
 * checks what it does with them. A test builds its own harness, and a table test builds one for
 * each case, so held keys, clipboard, timers and focus cannot leak from one case to the next.
 * Results are read from the window text, the notification codes sent to the parent, and the lists
 * of fills and texts drawn. Codes and drawn texts add up over a test, so a test that paints twice
 * clears the texts in between. The pixel values rest on 8 pixels a character and margins of 1.
 */
#include "agent/internal/platform/linux/ui/edit_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/internal/platform/linux/ui/control_windows.hpp"
#include "agent/internal/platform/linux/ui/controls_harness_for_tests.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kSingle = kWsTabStop | kEsAutoHScroll;
constexpr std::uint32_t kCode = kSingle | kEsUppercase;
constexpr std::uint32_t kDescription = kWsTabStop | kEsMultiline | kEsAutoVScroll | kEsWantReturn;

TEST(EditControlTest, TypingChangesTheTextAndTellsTheParent) {
  struct Case {
    const char* name;
    std::uint32_t style;
    std::u16string typed;
    std::string want;
    // The count is of edits made, not of units typed. "a" and a surrogate pair are three units but
    // two edits, a line break is one edit though it adds two units, and "ab\bc" makes four because
    // the backspace is an edit too. Input that leaves the text as it was, such as a backspace at
    // the start, counts for nothing.
    int changes;
  } cases[] = {
      {"letters", kSingle, u"abc", "abc", 3},
      {"upper case", kCode, u"ab-1", "AB-1", 4},
      {"accents", kSingle, u"déjà", "déjà", 4},
      {"a pair in two units", kSingle, u"a\U0001F600", "a\U0001F600", 2},
      {"backspace", kSingle, u"ab\bc", "ac", 4},
      {"backspace at the start", kSingle, u"\ba", "a", 1},
      {"Enter in one line", kSingle, u"a\rb", "ab", 2},
      {"Enter in several", kDescription, u"a\rb", "a\r\nb", 3},
      {"control characters", kSingle, u"\x01\x03\x16\x18\x1B", "", 0},
      {"read-only", kSingle | kEsReadOnly, u"ab", "", 0},
  };
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hwnd edit = h.Edit(c.style);
    h.Type(edit, c.typed);
    EXPECT_EQ(h.ws.GetWindowText(edit), c.want) << c.name;
    const std::vector<std::uint16_t> codes = h.CodesFrom(edit);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEnChange), c.changes) << c.name;
    // The two codes go together, one of each for an edit. Their order is checked in the test of
    // the text limit.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kEnUpdate), c.changes) << c.name;
    EXPECT_TRUE(h.gdi.memory_dcs.empty()) << c.name;  // every measuring DC deleted
  }
}

TEST(EditControlTest, ADisabledEditTakesNoInput) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  // The text goes in before the control is disabled, so "unchanged" below means that the typing
  // and the Delete were refused, not that there was nothing to change.
  h.ws.SetWindowText(edit, "ab");
  h.ws.EnableWindow(edit, false);
  h.Type(edit, u"x");
  h.Key(edit, kVkDelete);
  h.ws.SendMessage(edit, kWmLButtonDown, kMkLButton, At(3, 3));
  EXPECT_EQ(h.ws.GetWindowText(edit), "ab");
  // A click on an enabled edit gives it the focus, as the click test shows, so this proves that
  // the button message was ignored as well.
  EXPECT_NE(h.ws.GetFocus(), edit);
}

TEST(EditControlTest, TheLimitCountsUtf16UnitsAndSaysWhenReached) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  // The limit is in UTF-16 units: "a" takes one and the pair two, which makes 3, so "b" has no
  // room left.
  h.ws.SendMessage(edit, kEmLimitText, 3, 0);
  h.Type(edit, u"a\U0001F600b");  // a and the pair fill it
  EXPECT_EQ(h.ws.GetWindowText(edit), "a\U0001F600");
  EXPECT_EQ(h.ws.GetWindowTextLength(edit), 3);
  // The two accepted edits give an update and then a change each. The refused "b" gives the limit
  // code alone, with no update or change, since the text stayed the same.
  EXPECT_EQ(h.CodesFrom(edit),
            (std::vector<std::uint16_t>{kEnUpdate, kEnChange, kEnUpdate, kEnChange, kEnMaxText}));
}

TEST(EditControlTest, SetTextTellsTheParentAndGetTextCutsToTheBuffer) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  EXPECT_TRUE(h.ws.SetWindowText(edit, "Bonjour"));
  EXPECT_EQ(h.CodesFrom(edit), (std::vector<std::uint16_t>{kEnUpdate, kEnChange}));
  EXPECT_TRUE(h.ws.SetWindowText(edit, "Bonjour"));  // the same text: told all the same
  EXPECT_EQ(h.CodesFrom(edit).size(), 4u);
  // Filling the buffer with x makes a missing terminator show: the string built from it below
  // stops at the first zero, which has to be in the fourth place.
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // The size passed counts the terminator and the result does not: 4 units of room hold "Bon" and
  // a zero, and the answer is 3.
  EXPECT_EQ(h.ws.SendMessage(edit, kWmGetText, 4,
                             static_cast<LParam>(reinterpret_cast<std::intptr_t>(buffer))),
            3);
  EXPECT_EQ(std::u16string(buffer), u"Bon");
  // With no room even for a terminator, the answer is 0.
  EXPECT_EQ(h.ws.SendMessage(edit, kWmGetText, 0,
                             static_cast<LParam>(reinterpret_cast<std::intptr_t>(buffer))),
            0);
}

TEST(EditControlTest, TheCreationTitleIsTheFirstText) {
  ControlsHarness h;
  const Hwnd edit = h.Create({.ClassName = "EDIT",
                              .Title = "départ",
                              .Style = kWsChild | kWsVisible,
                              .Width = 100,
                              .Height = 20,
                              .Parent = h.main});
  // The accent shows that the title is kept in full from creation to reading back, with no letter
  // lost between the UTF-8 of the window calls and the UTF-16 inside.
  EXPECT_EQ(h.ws.GetWindowText(edit), "départ");
}

TEST(EditControlTest, ClipboardKeysAndMessages) {
  struct Case {
    const char* name;
    std::uint32_t style;
    // nullopt stands for an empty clipboard, both before and after the action. It differs from a
    // clipboard that holds an empty string.
    std::optional<std::string> clipboard;
    std::function<void(ControlsHarness&, Hwnd)> act;
    std::string want_text;
    std::optional<std::string> want_clipboard;
  } cases[] = {
      {"Ctrl+V", kSingle, "collé", [](ControlsHarness& h, Hwnd e) { h.CtrlKey(e, 'V'); }, "abcollé",
       "collé"},
      {"one line stops at the break", kSingle, "un\r\ndeux",
       [](ControlsHarness& h, Hwnd e) { h.ws.SendMessage(e, kWmPaste, 0, 0); }, "abun",
       "un\r\ndeux"},
      {"several lines keep it", kDescription, "un\ndeux",
       [](ControlsHarness& h, Hwnd e) { h.ws.SendMessage(e, kWmPaste, 0, 0); }, "abun\r\ndeux",
       "un\ndeux"},
      {"Shift+Insert, upper case", kCode, "xy",
       [](ControlsHarness& h, Hwnd e) {
         // The control learns of Shift from the held keys, not from the key message, so Shift has
         // to be down while Insert is sent and released afterwards.
         h.ws.held_keys.insert(kVkShift);
         h.Key(e, kVkInsert);
         h.ws.held_keys.erase(kVkShift);
       },
       "ABXY", "xy"},
      {"nothing to paste", kSingle, std::nullopt,
       [](ControlsHarness& h, Hwnd e) { h.CtrlKey(e, 'V'); }, "ab", std::nullopt},
      {"Ctrl+A then Ctrl+C", kSingle, std::nullopt,
       [](ControlsHarness& h, Hwnd e) {
         // The case starts with a bare caret, and a copy without a selection leaves the clipboard
         // alone, as the next case shows. Select-all has to come first.
         h.CtrlKey(e, 'A');
         h.CtrlKey(e, 'C');
       },
       "ab", "ab"},
      {"Ctrl+C without a selection", kSingle, "before",
       [](ControlsHarness& h, Hwnd e) { h.CtrlKey(e, 'C'); }, "ab", "before"},
      {"Ctrl+X", kSingle, std::nullopt,
       [](ControlsHarness& h, Hwnd e) {
         // Selects "a", so the cut leaves "b" in the edit and "a" on the clipboard.
         h.ws.SendMessage(e, kEmSetSel, 0, 1);
         h.CtrlKey(e, 'X');
       },
       "b", "a"},
      {"WM_CUT on read-only copies only", kSingle | kEsReadOnly, std::nullopt,
       [](ControlsHarness& h, Hwnd e) {
         // An end of -1 means the end of the text, so the whole of "ab" is selected.
         h.ws.SendMessage(e, kEmSetSel, 0, static_cast<LParam>(-1));
         h.ws.SendMessage(e, kWmCut, 0, 0);
       },
       "ab", "ab"},
      {"paste replaces the selection", kSingle, "Z",
       [](ControlsHarness& h, Hwnd e) {
         h.ws.SendMessage(e, kEmSetSel, 0, static_cast<LParam>(-1));
         h.ws.SendMessage(e, kWmPaste, 0, 0);
       },
       "Z", "Z"},
  };
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hwnd edit = h.Edit(c.style);
    h.ws.SetWindowText(edit, "ab");
    // The caret goes after "ab", so a paste adds to the text: "xy" in the upper-case edit gives
    // "ABXY". Actions that need a selection make their own.
    h.ws.SendMessage(edit, kEmSetSel, 2, 2);
    // Set last, just before the action, so that a change to the clipboard can come from nothing
    // but the action.
    h.ws.clipboard = c.clipboard;
    c.act(h, edit);
    EXPECT_EQ(h.ws.GetWindowText(edit), c.want_text) << c.name;
    EXPECT_EQ(h.ws.clipboard, c.want_clipboard) << c.name;
  }
}

TEST(EditControlTest, KeysMoveTheCaretAndShiftSelects) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  h.ws.SetWindowText(edit, "abcd");
  // End puts the caret at 4 and Left at 3. Shift+Home then selects from 3 back to 0, which leaves
  // "d" outside the selection.
  h.Key(edit, kVkEnd);
  h.Key(edit, kVkLeft);
  h.ws.held_keys.insert(kVkShift);
  h.Key(edit, kVkHome);
  h.ws.held_keys.erase(kVkShift);
  h.Type(edit, u"X");  // replaces "abc"
  EXPECT_EQ(h.ws.GetWindowText(edit), "Xd");
  // Replacing the selection left the caret at 1, between "X" and "d", so Delete takes the "d".
  h.Key(edit, kVkDelete);
  EXPECT_EQ(h.ws.GetWindowText(edit), "X");
}

TEST(EditControlTest, UpAndDownKeepTheColumnInSeveralLines) {
  ControlsHarness h;
  const Hwnd edit = h.Edit(kDescription);
  h.ws.SetWindowText(edit, "abcd\r\nefgh\r\nij");
  // The column is 2, and the second line starts at 6 because the break takes two units, so Down
  // lands at 8. Typing "1" there moves the column on to 3.
  h.ws.SendMessage(edit, kEmSetSel, 2, 2);  // after "ab"
  h.Key(edit, kVkDown);
  h.Type(edit, u"1");  // after "ef"
  h.Key(edit, kVkDown);
  h.Type(edit, u"2");  // "ij" ends before the column: at its end
  h.Key(edit, kVkUp);
  // Home goes to the start of the middle line, not of the whole text, so "3" lands before "ef".
  h.Key(edit, kVkHome);
  h.Type(edit, u"3");
  EXPECT_EQ(h.ws.GetWindowText(edit), "abcd\r\n3ef1gh\r\nij2");
}

TEST(EditControlTest, AClickPlacesTheCaretAndADragSelects) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();  // 8 pixels a character, margins of 1
  h.ws.SetWindowText(edit, "abcdef");
  // The x is 20, or 19 from the start of the text. That is 3 pixels from boundary 2 (at 16) and 5
  // from boundary 3 (at 24), so the nearer one wins.
  h.ws.SendMessage(edit, kWmLButtonDown, kMkLButton, At(1 + 2 * 8 + 3, 5));  // near 2
  EXPECT_EQ(h.ws.GetFocus(), edit);
  // Capture lets a drag go on when the pointer leaves the control. It has to end with the button,
  // or other windows would get no mouse messages.
  EXPECT_EQ(h.ws.GetCapture(), edit);
  // The pointer is now exactly at boundary 4, so the drag selects "cd", and the "-" typed below
  // replaces it.
  h.ws.SendMessage(edit, kWmMouseMove, kMkLButton, At(1 + 4 * 8, 5));
  h.ws.SendMessage(edit, kWmLButtonUp, 0, At(1 + 4 * 8, 5));
  EXPECT_EQ(h.ws.GetCapture(), Hwnd{});
  h.Type(edit, u"-");
  EXPECT_EQ(h.ws.GetWindowText(edit), "ab-ef");
}

TEST(EditControlTest, FocusNoticesAndTheCaretBlink) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  h.ws.SetFocus(edit);
  EXPECT_EQ(h.CodesFrom(edit), std::vector<std::uint16_t>{kEnSetFocus});
  ASSERT_EQ(h.ws.timers.size(), 1u);
  // Taking the focus may have asked for a repaint of its own. Emptying the set first means that
  // the timer alone can put the edit back in it.
  h.ws.invalid.clear();
  h.ws.FireTimers();
  EXPECT_TRUE(h.ws.invalid.contains(edit));
  h.ws.SetFocus(h.main);
  EXPECT_EQ(h.CodesFrom(edit), (std::vector<std::uint16_t>{kEnSetFocus, kEnKillFocus}));
  EXPECT_TRUE(h.ws.timers.empty());
  // Focus is given back so that a blink timer is running when the window goes. Destroying the edit
  // has to stop it, or it would fire for a window that no longer exists.
  h.ws.SetFocus(edit);
  (void)h.ws.DestroyWindow(edit);
  EXPECT_TRUE(h.ws.timers.empty());
}

TEST(EditControlTest, PaintsInTheParentsColours) {
  struct Case {
    const char* name;
    std::uint32_t style;
    bool enabled;
    // `question` is the message by which the control asks its parent for colours. A disabled or
    // read-only edit asks as a static does, and so gets the parent's static colours.
    std::uint32_t question, back, text;
  } cases[] = {
      {"editable", kSingle, true, kWmCtlColorEdit, ControlsHarness::kEditBack,
       ControlsHarness::kEditText},
      {"disabled", kSingle, false, kWmCtlColorStatic, ControlsHarness::kStaticBack,
       ControlsHarness::kStaticText},
      {"read-only", kSingle | kEsReadOnly, true, kWmCtlColorStatic, ControlsHarness::kStaticBack,
       ControlsHarness::kStaticText},
  };
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hwnd edit = h.Edit(c.style);
    h.ws.SetWindowText(edit, "texte");
    if (!c.enabled) h.ws.EnableWindow(edit, false);
    h.ws.Paint(edit);
    EXPECT_EQ(h.colour_questions, std::vector<std::uint32_t>{c.question}) << c.name;
    // An ASSERT, because front() on an empty list below would be undefined.
    ASSERT_FALSE(h.gdi.fills.empty()) << c.name;
    // The first fill covers the whole 200 by 20 control, so text drawn later lies on a fresh
    // background.
    EXPECT_EQ(h.gdi.fills.front().rect, (WinRect{0, 0, 200, 20})) << c.name;
    EXPECT_EQ(h.gdi.fills.front().colour, c.back) << c.name;
    ASSERT_EQ(h.gdi.texts.size(), 1u) << c.name;
    EXPECT_EQ(h.gdi.texts[0].text, "texte") << c.name;
    EXPECT_EQ(h.gdi.texts[0].colour, c.text) << c.name;
    EXPECT_EQ(h.gdi.texts[0].rect.Left, 1) << c.name;  // the default margin
  }
}

TEST(EditControlTest, TheSelectionShowsWhileFocused) {
  for (const bool focused : {true, false}) {
    ControlsHarness h;
    const Hwnd edit = h.Edit();
    h.ws.SetWindowText(edit, "abcd");
    if (focused) h.ws.SetFocus(edit);
    // Selects "bc", from x 1 + 8 = 9 to 1 + 24 = 25. With the focus the line is drawn in three
    // runs so that the middle one can have its own colour. Without it the selection is still set,
    // but the line is drawn as one plain run.
    h.ws.SendMessage(edit, kEmSetSel, 1, 3);
    h.ws.Paint(edit);
    const bool highlighted = std::any_of(h.gdi.fills.begin(), h.gdi.fills.end(), [](const auto& f) {
      return f.colour == Rgb(0x0078D7) && f.rect.Left == 1 + 8 && f.rect.Right == 1 + 3 * 8;
    });
    EXPECT_EQ(highlighted, focused);
    std::vector<std::string> runs;
    for (const auto& t : h.gdi.texts) runs.push_back(t.text);
    const std::vector<std::string> want =
        focused ? std::vector<std::string>{"a", "bc", "d"} : std::vector<std::string>{"abcd"};
    EXPECT_EQ(runs, want);
    if (focused) {
      EXPECT_EQ(h.gdi.texts[1].colour, Rgb(0xFFFFFF));
    }
  }
}

TEST(EditControlTest, TheCueBannerShowsWhileEmpty) {
  struct Case {
    const char* name;
    // Goes in as the WPARAM of the message: nonzero keeps the cue in sight while the edit is empty
    // and focused. Text hides it whatever this says.
    WParam keep_when_focused;
    bool focused;
    std::string text;
    bool shown;
  } cases[] = {
      {"empty, not focused", 0, false, "", true},
      {"empty, focused", 0, true, "", false},
      {"empty, focused, kept", 1, true, "", true},
      {"with text", 1, false, "x", false},
  };
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hwnd edit = h.Edit();
    const std::u16string cue = u"Code à 6 caractères";
    EXPECT_EQ(h.ws.SendMessage(edit, kEmSetCueBanner, c.keep_when_focused, Utf16Param(cue)), 1);
    h.ws.SetWindowText(edit, c.text);
    if (c.focused) h.ws.SetFocus(edit);
    h.gdi.texts.clear();
    h.ws.Paint(edit);
    const auto cue_drawn = std::find_if(h.gdi.texts.begin(), h.gdi.texts.end(), [](const auto& t) {
      return t.text == "Code à 6 caractères";
    });
    EXPECT_EQ(cue_drawn != h.gdi.texts.end(), c.shown) << c.name;
    if (cue_drawn != h.gdi.texts.end()) {
      EXPECT_EQ(cue_drawn->colour, Rgb(EditControl::kCueColor)) << c.name;
    }
  }
}

TEST(EditControlTest, MarginsMoveTheText) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();
  // The flags choose which margins to set, and the LPARAM holds the left one in its low half and
  // the right one in its high half. Here both become 0, so the text starts at 0 instead of 1.
  h.ws.SendMessage(edit, kEmSetMargins, kEcLeftMargin | kEcRightMargin, MakeLParam(0, 0));
  h.ws.SetWindowText(edit, "x");
  h.ws.Paint(edit);
  ASSERT_EQ(h.gdi.texts.size(), 1u);
  EXPECT_EQ(h.gdi.texts[0].rect.Left, 0);
}

TEST(EditControlTest, ASingleLineScrollsToKeepTheCaretInView) {
  ControlsHarness h;
  const Hwnd edit = h.Edit();  // 200 wide: 198 for the text, 24 characters
  h.Type(edit, std::u16string(30, u'w'));
  h.ws.Paint(edit);
  ASSERT_EQ(h.gdi.texts.size(), 1u);
  // The text is 240 pixels wide, 42 more than the view. The strict comparison asks for a left edge
  // below -41, so for at least 43 pixels of scroll: the extra one is room for the caret after the
  // last character.
  EXPECT_LT(h.gdi.texts[0].rect.Left, 1 - (30 * 8 - 198));  // scrolled past the start
  // Home takes the caret to 0, and the view has to follow it all the way back, so the text starts
  // at the margin again.
  h.Key(edit, kVkHome);
  h.gdi.texts.clear();
  h.ws.Paint(edit);
  EXPECT_EQ(h.gdi.texts[0].rect.Left, 1);
}

TEST(EditControlTest, CentredTextStaysInTheMiddleWhileItFits) {
  ControlsHarness h;
  const Hwnd edit = h.Edit(kSingle | kEsCenter);  // 198 for the text, 8 pixels a character
  h.Type(edit, u"123456");
  h.ws.Paint(edit);
  ASSERT_EQ(h.gdi.texts.size(), 1u);
  // The text is 48 pixels wide, which leaves 150. Half of that, 75, goes before it, so after the
  // margin it starts at 76.
  const int left = 1 + (198 - 6 * 8) / 2;
  EXPECT_EQ(h.gdi.texts[0].rect.Left, left);
  // A click and the caret use the same place: just after the third digit.
  h.ws.SendMessage(edit, kWmLButtonDown, kMkLButton, At(left + 3 * 8 + 1, 5));
  h.ws.SendMessage(edit, kWmLButtonUp, 0, At(left + 3 * 8 + 1, 5));
  h.Type(edit, u" ");
  EXPECT_EQ(h.ws.GetWindowText(edit), "123 456");
  // Too long to fit: from the left edge, scrolled as any single line.
  h.Type(edit, std::u16string(30, u'w'));
  h.gdi.texts.clear();
  h.ws.Paint(edit);
  // The text is now 37 characters, or 296 pixels, which is more than the 198 available. With the
  // caret at its end, the start is scrolled out on the left.
  EXPECT_LT(h.gdi.texts[0].rect.Left, 1);
}

TEST(EditControlTest, SeveralLinesWrapAndTheWheelScrolls) {
  ControlsHarness h;
  const Hwnd edit = h.Child("EDIT", kDescription, 0, 8 * 10 + 2, 16 * 2);  // 10 columns, 2 rows
  h.ws.SetWindowText(edit, "aaaa bbbb cccc dddd eeee");                    // 3 lines of 2 words
  h.ws.Paint(edit);
  ASSERT_EQ(h.gdi.texts.size(), 3u);  // the two rows shown, and the one partly below
  // "aaaa bbbb" takes 72 of the 80 pixels, and "cccc" would bring the line to 112. The space after
  // a word stays on the word's line, so it is part of the text drawn.
  EXPECT_EQ(h.gdi.texts[0].text, "aaaa bbbb ");
  EXPECT_EQ(h.gdi.texts[1].rect.Top, 16);
  // The wheel movement is in the high half of the WPARAM as a signed 16-bit number, and a negative
  // one turns towards the user. The cast keeps its bits.
  h.ws.SendMessage(edit, kWmMouseWheel, MakeWParam(0, static_cast<std::uint16_t>(-kWheelDelta)), 0);
  h.gdi.texts.clear();
  h.ws.Paint(edit);
  ASSERT_FALSE(h.gdi.texts.empty());
  EXPECT_EQ(h.gdi.texts[0].text, "cccc dddd ");  // the wheel scrolled down
}

TEST(EditControlTest, DialogCodeDependsOnTheStyleAndTheKey) {
  ControlsHarness h;
  const Hwnd single = h.Edit(kSingle);
  const Hwnd reply = h.Edit(kWsTabStop | kEsMultiline | kEsAutoVScroll);
  Msg enter{.Message = kWmKeyDown, .WParam = kVkReturn};
  // The LPARAM carries a pointer to the key message that the dialog asks about. SendMessage
  // answers before it returns, so a local Msg lives long enough.
  const auto as_l = static_cast<LParam>(reinterpret_cast<std::intptr_t>(&enter));
  constexpr LResult kBase = kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows;
  EXPECT_EQ(h.ws.SendMessage(single, kWmGetDlgCode, kVkReturn, as_l), kBase);
  // This multi-line edit has no kEsWantReturn, so it leaves Enter to the dialog. Asked without a
  // message, as below, it claims every key.
  EXPECT_EQ(h.ws.SendMessage(reply, kWmGetDlgCode, kVkReturn, as_l), kBase);
  EXPECT_EQ(h.ws.SendMessage(reply, kWmGetDlgCode, 0, 0), kBase | kDlgcWantAllKeys);
}

}  // namespace
}  // namespace vls::platform
