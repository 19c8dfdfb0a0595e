/*
 * Drives the dialog keys through a small form of real built-in controls over the in-memory window
 * system. Most cases post a key and pump the queue, so the key passes through IsDialogMessage,
 * translation and dispatch as in a program's loop. The results are then read from the focus, the
 * edit texts, the focus cues and the commands the main window recorded. The table-driven tests
 * build a fresh form for each case, so no focus or notice carries over.
 */
#include "agent/internal/platform/linux/ui/dialog_manager.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/linux/ui/controls_harness_for_tests.hpp"

namespace vls::platform {
namespace {

// A form: a code field, a card group, then send (id 1) and cancel (id 2).
struct Form : ControlsHarness {
  // Members are created in declaration order, and the tests rely on that as the tab order.
  // kWsGroup on card_a and send starts a new group at each: field, then the two cards, then send
  // and cancel.
  Hwnd field = Edit(kWsTabStop | kEsAutoHScroll);
  Hwnd card_a = Button(10, kWsTabStop | kWsGroup);
  Hwnd card_b = Button(11, kWsTabStop);
  Hwnd send = Button(kIdOk, kWsTabStop | kWsGroup);
  Hwnd cancel = Button(kIdCancel, kWsTabStop);

  void Press(std::uint32_t vk, bool shift = false) {
    // Shift has to stay held until Pump returns, because its state is read while the key is
    // handled, not when it is posted.
    if (shift) ws.held_keys.insert(kVkShift);
    ws.PostInput(kWmKeyDown, vk);
    Pump();
    ws.held_keys.erase(kVkShift);
  }
};

// Tab walks the whole form and wraps from index 4 to 0. Arrows stay inside a group: Down from
// card_b (2) returns to card_a (1), because send (3) starts the next group.
TEST(DialogManagerTest, TabAndArrowsMoveTheFocus) {
  struct Case {
    const char* name;
    std::uint32_t key;
    bool shift;
    int from, to;  // indexes in the form's controls
  } cases[] = {
      {"Tab", kVkTab, false, 0, 1},
      {"Tab wraps", kVkTab, false, 4, 0},
      {"Shift+Tab", kVkTab, true, 3, 2},
      {"Right in a group", kVkRight, false, 1, 2},
      {"Down wraps in its group", kVkDown, false, 2, 1},
      {"Left to cancel's group mate", kVkLeft, false, 4, 3},
  };
  for (const Case& c : cases) {
    Form f;
    const Hwnd controls[] = {f.field, f.card_a, f.card_b, f.send, f.cancel};
    f.ws.SetFocus(controls[c.from]);
    f.Press(c.key, c.shift);
    EXPECT_EQ(f.ws.GetFocus(), controls[c.to]) << c.name;
    EXPECT_TRUE(f.commands.size() <= 2) << c.name;  // at most the field's focus notices
  }
}

TEST(DialogManagerTest, AnEditInAGroupKeepsItsArrows) {
  Form f;
  // Created last and without kWsGroup, so it joins the group that send opened. If the dialog took
  // the arrow, Right would move the focus away.
  const Hwnd note = f.Edit(kWsTabStop);  // in the group of send and cancel
  f.ws.SetWindowText(note, "ab");
  f.ws.SetFocus(note);
  f.Press(kVkRight);
  EXPECT_EQ(f.ws.GetFocus(), note);
  // Right moved the caret from 0 to 1, so the x lands between a and b. The virtual key becomes a
  // lower-case letter because Shift is up.
  f.Press('X');
  EXPECT_EQ(f.ws.GetWindowText(note), "axb");
}

TEST(DialogManagerTest, TabbingIntoAnEditSelectsAllOfIt) {
  Form f;
  f.ws.SetWindowText(f.field, "ancien");
  f.ws.SetFocus(f.card_a);
  f.Press(kVkTab, true);
  // The typed key goes to whichever window has the focus, so going on without this would test the
  // wrong control. Had the focus moved without selecting, letters of the old text would remain
  // beside the n.
  ASSERT_EQ(f.ws.GetFocus(), f.field);
  f.Press('N');  // translated into 'n', which replaces the selection
  EXPECT_EQ(f.ws.GetWindowText(f.field), "n");
}

TEST(DialogManagerTest, NavigationKeysShowTheFocusCuesAndOthersDoNot) {
  Form f;
  f.ws.SetFocus(f.field);
  f.Press('A');
  // The dialog handles Enter too, but it is not a navigation key and leaves the cues hidden.
  f.Press(kVkReturn);
  EXPECT_TRUE(f.ws.FocusCuesHidden(f.main));
  f.Press(kVkTab);
  EXPECT_FALSE(f.ws.FocusCuesHidden(f.main));

  // A second form is needed, as the cues of the first are already showing.
  Form alt;
  alt.ws.PostInput(kWmSysKeyDown, kVkMenu);
  alt.ws.SetFocus(alt.card_a);
  alt.Pump();
  EXPECT_FALSE(alt.ws.FocusCuesHidden(alt.main));
}

TEST(DialogManagerTest, EnterAndEscapeCommandTheMainWindow) {
  struct Case {
    const char* name;
    int focus;  // index in the form, -1 for none
    std::uint32_t key;
    bool send_disabled;
    std::optional<int> want_id;
    // Not read when want_id is empty, so the 0 in that row has no meaning.
    int want_from;  // index of the control in lParam
  } cases[] = {
      {"Enter in the field", 0, kVkReturn, false, kIdOk, 3},
      {"Enter on a card clicks it", 1, kVkReturn, false, 10, 1},
      {"Enter on cancel clicks it", 4, kVkReturn, false, kIdCancel, 4},
      {"Enter, send disabled", 0, kVkReturn, true, std::nullopt, 0},
      {"Escape", 0, kVkEscape, false, kIdCancel, 4},
      {"Escape on a card", 1, kVkEscape, false, kIdCancel, 4},
  };
  for (const Case& c : cases) {
    Form f;
    const Hwnd controls[] = {f.field, f.card_a, f.card_b, f.send, f.cancel};
    if (c.send_disabled) f.ws.EnableWindow(f.send, false);
    f.ws.SetFocus(controls[c.focus]);
    // Focusing the field may already have produced notices; they are dropped so that what follows
    // comes from the key.
    f.commands.clear();
    f.Press(c.key);
    std::vector<ControlsHarness::Command> clicks;
    for (const auto& cmd : f.commands) {
      // The edit's own notices also arrive as commands, so clicks are picked out by their code.
      if (cmd.code == kBnClicked) clicks.push_back(cmd);
    }
    if (!c.want_id) {
      // Enter must not fall back to another button when send is disabled.
      EXPECT_TRUE(clicks.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(clicks.size(), 1u) << c.name;
    EXPECT_EQ(clicks[0].id, *c.want_id) << c.name;
    EXPECT_EQ(clicks[0].from, controls[c.want_from]) << c.name;
  }
}

TEST(DialogManagerTest, EnterInSeveralLinesFollowsWantReturnAndCtrl) {
  // The two styles differ in kEsWantReturn alone. With it the edit keeps Enter as a line break;
  // without it Enter goes to send, unless Ctrl is held.
  constexpr std::uint32_t kDescription = kWsTabStop | kEsMultiline | kEsAutoVScroll | kEsWantReturn;
  constexpr std::uint32_t kReply = kWsTabStop | kEsMultiline | kEsAutoVScroll;
  struct Case {
    std::uint32_t style;
    bool ctrl;
    std::string want_text;
    bool commanded;
  } cases[] = {
      {kDescription, false, "\r\n", false},
      {kReply, false, "", true},
      {kReply, true, "\r\n", false},  // Ctrl+Enter breaks the line all the same
  };
  for (const Case& c : cases) {
    Form f;
    const Hwnd text = f.Edit(c.style);
    f.ws.SetFocus(text);
    f.commands.clear();
    // Press releases Shift but not Ctrl, so Ctrl stays down for the whole key and is cleared
    // afterwards.
    if (c.ctrl) f.ws.held_keys.insert(kVkControl);
    f.Press(kVkReturn);
    f.ws.held_keys.clear();
    EXPECT_EQ(f.ws.GetWindowText(text), c.want_text) << c.style << " " << c.ctrl;
    // Matching by id leaves out the notices of the edit, whose id is 0.
    const bool commanded = std::any_of(f.commands.begin(), f.commands.end(),
                                       [](const auto& cmd) { return cmd.id == kIdOk; });
    EXPECT_EQ(commanded, c.commanded) << c.style << " " << c.ctrl;
  }
}

TEST(DialogManagerTest, OtherMessagesAreDispatchedAndOtherWindowsLeftAlone) {
  Form f;
  f.ws.SetFocus(f.field);
  // Passed in directly, without the queue. It is no dialog key, so it is dispatched inside the
  // call and the result is true.
  Msg typed{.Hwnd = f.field, .Message = kWmChar, .WParam = u'z'};
  EXPECT_TRUE(f.controls->IsDialogMessage(f.main, typed));
  EXPECT_EQ(f.ws.GetWindowText(f.field), "z");

  // A popup without a parent is outside the main window's tree. The message is refused and not
  // dispatched, so the text stays empty.
  const Hwnd stranger =
      f.Create({.ClassName = "EDIT", .Style = kWsPopup, .Width = 50, .Height = 20});
  Msg elsewhere{.Hwnd = stranger, .Message = kWmChar, .WParam = u'z'};
  EXPECT_FALSE(f.controls->IsDialogMessage(f.main, elsewhere));
  EXPECT_EQ(f.ws.GetWindowText(stranger), "");
  // A message with no window belongs to no tree and is left to the caller.
  Msg to_nobody{.Message = kWmChar, .WParam = u'z'};
  EXPECT_FALSE(f.controls->IsDialogMessage(f.main, to_nobody));

  // A Tab character reaching the field anyway is swallowed; the field does not want it.
  Msg tab{.Hwnd = f.field, .Message = kWmChar, .WParam = u'\t'};
  EXPECT_TRUE(f.controls->IsDialogMessage(f.main, tab));
  EXPECT_EQ(f.ws.GetWindowText(f.field), "z");
}

}  // namespace
}  // namespace vls::platform
