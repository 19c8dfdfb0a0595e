/*
 * Checks the dialog key rules on one sample form, mostly through tables of cases. Form() builds a
 * fresh list for each test, which then hides, disables or removes controls by index before asking
 * for the next focus, the owner of a key or the action of Enter. The expected handles follow from
 * the order of that list, so a control added or moved there shifts the indexes and answers
 * throughout.
 */
#include "agent/internal/platform/linux/ui/dialog_navigation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// Handles are plain numbers here; H(0) stands for no focus.
Hwnd H(int n) { return static_cast<Hwnd>(n); }

// Asks for characters and arrows but not for Tab, so Tab still leaves an edit with this code.
constexpr std::uint32_t kEditCode = kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows;

// A form as the help window lays it out: an edit, three cards and a description in one group
// (the first card starts it), then send (id 1) and cancel (id 2), send starting a group.
std::vector<DialogControl> Form() {
  // The control at index i has handle i + 1, so form[2] is H(3) and form[5] is the kIdOk button
  // H(6).
  return {
      {.hwnd = H(1), .id = 0, .tab_stop = true, .dlg_code = kEditCode},
      {.hwnd = H(2), .id = 10, .tab_stop = true, .group = true, .dlg_code = kDlgcButton},
      {.hwnd = H(3), .id = 11, .tab_stop = true, .dlg_code = kDlgcButton},
      {.hwnd = H(4), .id = 12, .tab_stop = true, .dlg_code = kDlgcButton},
      {.hwnd = H(5), .id = 0, .tab_stop = true, .dlg_code = kEditCode | kDlgcWantAllKeys},
      {.hwnd = H(6), .id = kIdOk, .tab_stop = true, .group = true, .dlg_code = kDlgcButton},
      {.hwnd = H(7), .id = kIdCancel, .tab_stop = true, .dlg_code = kDlgcButton},
  };
}

TEST(DialogNavigationTest, TabWalksTheReachableTabStopsAndWraps) {
  std::vector<DialogControl> form = Form();
  // With these three changes the tab stops left are handles 1, 2, 6 and 7, so Tab from 2 must jump
  // to 6.
  form[2].visible = false;   // card 11 hidden
  form[3].enabled = false;   // card 12 disabled
  form[4].tab_stop = false;  // the description out of the tab order
  struct Case {
    int focus;
    bool backward;
    int want;
  } cases[] = {
      {1, false, 2},  {2, false, 6}, {6, false, 7}, {7, false, 1},  // wraps
      {1, true, 7},   {6, true, 2},  {2, true, 1},  {0, false, 1},  // no focus: the first
      {0, true, 7},                                                 // no focus, backwards: the last
      {99, false, 1},                                               // a focus outside the window
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTabStop(form, H(c.focus), c.backward), H(c.want))
        << c.focus << (c.backward ? " back" : "");
  }
}

TEST(DialogNavigationTest, TabWithNoReachableStopGoesNowhere) {
  std::vector<DialogControl> form = Form();
  // The tab_stop flags stay set, so it is reachability alone that leaves the walk without an
  // answer.
  for (DialogControl& c : form) c.enabled = false;
  EXPECT_EQ(NextTabStop(form, H(1), false), std::nullopt);
  // An empty list has to be answered before the walk, whose modulo would divide by zero.
  EXPECT_EQ(NextTabStop({}, H(1), false), std::nullopt);
}

TEST(DialogNavigationTest, ArrowsStayInTheirGroupAndWrap) {
  std::vector<DialogControl> form = Form();
  // An empty want means the arrow moves nothing. Handle 1 is such a case: handle 2 starts the next
  // group, which leaves 1 alone in its own.
  struct Case {
    const char* name;
    int focus;
    bool backward;
    std::optional<int> want;
  } cases[] = {
      {"card to card", 2, false, 3},
      {"last of the group to the first", 5, false, 2},
      {"first back to the last", 2, true, 5},
      {"the leading controls are a group", 1, false, std::nullopt},
      {"send to cancel", 6, false, 7},
      {"cancel wraps to send", 7, false, 6},
      {"unknown focus", 42, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Hwnd> got = NextInGroup(form, H(c.focus), c.backward);
    if (c.want) {
      EXPECT_EQ(got, H(*c.want)) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
  form[2].enabled = false;  // skipped, like a hidden one
  form[3].visible = false;
  // Handles 3 and 4 are passed over, so the next one after 2 is 5, still inside the group.
  EXPECT_EQ(NextInGroup(form, H(2), false), H(5));
}

// The all-keys bit wins over the tests for single keys, so the same edit code gives up Tab without
// it and keeps Tab with it.
TEST(DialogNavigationTest, TheFocusKeepsTheKeysItsCodeAsksFor) {
  struct Case {
    std::uint32_t code, key;
    bool want;
  } cases[] = {
      {kEditCode, kVkLeft, true},
      {kEditCode, kVkDown, true},
      {kEditCode, kVkTab, false},
      {kEditCode, kVkReturn, false},
      {kEditCode, kVkEscape, false},
      {kEditCode | kDlgcWantAllKeys, kVkReturn, true},
      {kEditCode | kDlgcWantAllKeys, kVkTab, true},
      {kDlgcButton, kVkRight, false},
      {kDlgcButton, kVkReturn, false},
      {kDlgcWantTab, kVkTab, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsKey(c.code, c.key), c.want) << std::hex << c.code << " " << c.key;
  }
}

TEST(DialogNavigationTest, EnterClicksTheFocusedButtonElseCommandsOk) {
  // The form is rebuilt for each case, so a disabled or erased button does not carry over to the
  // next one.
  struct Case {
    const char* name;
    int focus;
    bool ok_enabled;
    bool remove_ok;
    EnterAction want;
  } cases[] = {
      {"in the edit", 1, true, false, EnterAction::kCommandOk},
      {"on a card", 3, true, false, EnterAction::kClickFocus},
      {"on cancel", 7, true, false, EnterAction::kClickFocus},
      {"in the edit, send disabled", 1, false, false, EnterAction::kNothing},
      {"no focus", 0, true, false, EnterAction::kCommandOk},
      {"no control 1", 1, true, true, EnterAction::kCommandOk},
  };
  for (const Case& c : cases) {
    std::vector<DialogControl> form = Form();
    form[5].enabled = c.ok_enabled;
    // Erased only after its enabled flag is set: once it is gone, index 5 is the cancel button.
    if (c.remove_ok) form.erase(form.begin() + 5);
    EXPECT_EQ(EnterActionOf(form, H(c.focus)), c.want) << c.name;
  }
  EXPECT_EQ(ControlWithId(Form(), kIdCancel), H(7));
  // An unknown id answers the empty handle rather than some other control.
  EXPECT_EQ(ControlWithId(Form(), 99), Hwnd{});
}

}  // namespace
}  // namespace vls::platform
