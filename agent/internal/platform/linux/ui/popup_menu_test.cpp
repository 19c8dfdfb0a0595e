/*
 * Drives popup menus through a fake window system and checks the result, the drawing and what is
 * left behind. TrackPopupMenu blocks in its own loop, so input is queued before the call, and
 * anything to be seen while the menu is up is looked at from the before_get hook. The expected
 * numbers all rest on the layout of the menu built by TrayMenu.
 */
#include "agent/internal/platform/linux/ui/popup_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/internal/platform/linux/ui/controls_harness_for_tests.hpp"

namespace vls::platform {
namespace {

// The tray's menu. Its items are 24 pixels high (16 of text and 8), from y = 3.
Hmenu TrayMenu(BuiltInControls& c) {
  // By that layout the first item covers y 3 to 27 and the second 27 to 51, with the separator
  // below it. A point at y = 30 is thus id 12, and one at y = 55 is the separator. The ids are out
  // of order (10, 12, 11), so a position taken for an id shows up.
  const base::Result<Hmenu> menu = c.CreatePopupMenu();
  EXPECT_TRUE(menu);
  EXPECT_TRUE(c.AppendMenu(*menu, kMfString, 10, "Demander de l'aide…"));
  EXPECT_TRUE(c.AppendMenu(*menu, kMfString, 12, "Mes demandes"));
  EXPECT_TRUE(c.AppendMenu(*menu, kMfSeparator, 0, ""));
  EXPECT_TRUE(c.AppendMenu(*menu, kMfString, 11, "Informations sur ce poste"));
  EXPECT_TRUE(c.SetMenuDefaultItem(*menu, 10));
  return *menu;
}

// Searches from the back of the order and gives an empty handle when no menu window is there,
// which is the usual answer once tracking has ended.
Hwnd MenuWindow(FakeWindowSystem& ws) {
  for (auto it = ws.order.rbegin(); it != ws.order.rend(); ++it) {
    if (ws.windows[*it].class_name == PopupMenus::kClassName) return *it;
  }
  return Hwnd{};
}

TEST(PopupMenuTest, KeysAndClicksChooseOrDismiss) {
  struct Input {
    std::uint32_t message;
    WParam w;
    LParam l;
  };
  // In the separator case three Downs go through 10 and 12, then over the separator to 11. Cases
  // that expect the menu to stay open add an Escape; the result 0 then shows that the earlier
  // input chose nothing.
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::vector<Input> input;
    int want;
  } cases[] = {
      {"Down Enter", kTpmReturnCmd, {{kWmKeyDown, kVkDown, 0}, {kWmKeyDown, kVkReturn, 0}}, 10},
      {"separator skipped",
       kTpmReturnCmd,
       {{kWmKeyDown, kVkDown, 0},
        {kWmKeyDown, kVkDown, 0},
        {kWmKeyDown, kVkDown, 0},
        {kWmKeyDown, kVkReturn, 0}},
       11},
      {"Up wraps to the last",
       kTpmReturnCmd,
       {{kWmKeyDown, kVkUp, 0}, {kWmKeyDown, kVkReturn, 0}},
       11},
      {"Enter with nothing highlighted waits",
       kTpmReturnCmd,
       {{kWmKeyDown, kVkReturn, 0}, {kWmKeyDown, kVkEscape, 0}},
       0},
      {"Escape", kTpmReturnCmd, {{kWmKeyDown, kVkEscape, 0}}, 0},
      {"Alt", kTpmReturnCmd, {{kWmSysKeyDown, kVkMenu, 0}}, 0},
      {"left click on an item",
       kTpmReturnCmd,
       {{kWmLButtonDown, kMkLButton, At(20, 30)}, {kWmLButtonUp, 0, At(20, 30)}},
       12},
      {"click on the separator does nothing",
       kTpmReturnCmd,
       {{kWmLButtonUp, 0, At(20, 55)}, {kWmKeyDown, kVkEscape, 0}},
       0},
      {"press outside", kTpmReturnCmd, {{kWmLButtonDown, kMkLButton, At(-10, 30)}}, 0},
      {"right press outside", kTpmReturnCmd, {{kWmRButtonDown, kMkRButton, At(20, 900)}}, 0},
      {"right release without TPM_RIGHTBUTTON",
       kTpmReturnCmd,
       {{kWmRButtonUp, 0, At(20, 30)}, {kWmKeyDown, kVkEscape, 0}},
       0},
      {"right release with it",
       kTpmReturnCmd | kTpmRightButton,
       {{kWmRButtonUp, 0, At(20, 30)}},
       12},
      {"the loop ends on WM_QUIT", kTpmReturnCmd, {}, 0},
  };
  // A new harness for each case keeps queued input and posted messages from leaking into the next.
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hmenu menu = TrayMenu(*h.controls);
    for (const Input& i : c.input) h.ws.PostInput(i.message, i.w, i.l);
    EXPECT_EQ(h.controls->TrackPopupMenu(menu, c.flags, 100, 100, h.main), c.want) << c.name;
    // However the menu ended, its window, the capture and the memory DC used for measuring must be
    // gone.
    EXPECT_FALSE(h.ws.IsWindow(MenuWindow(h.ws))) << c.name;
    EXPECT_EQ(h.ws.GetCapture(), Hwnd{}) << c.name;
    EXPECT_TRUE(h.gdi.memory_dcs.empty()) << c.name;
    // The cases all pass kTpmReturnCmd, so the choice is returned and must not reach the owner as
    // a command too.
    EXPECT_TRUE(h.ws.posted.empty() || h.ws.posted.back().Message != kWmCommand) << c.name;
    EXPECT_TRUE(h.controls->DestroyMenu(menu));
  }
}

TEST(PopupMenuTest, WithoutReturnCmdTheChoiceIsPostedToTheOwner) {
  ControlsHarness h;
  const Hmenu menu = TrayMenu(*h.controls);
  h.ws.PostInput(kWmKeyDown, kVkDown);
  h.ws.PostInput(kWmKeyDown, kVkReturn);
  // Here 1 only tells that the menu was shown; the chosen id, 10, is in the low word of the posted
  // command.
  EXPECT_EQ(h.controls->TrackPopupMenu(menu, kTpmRightButton, 100, 100, h.main), 1);
  ASSERT_FALSE(h.ws.posted.empty());
  EXPECT_EQ(h.ws.posted.back().Hwnd, h.main);
  EXPECT_EQ(h.ws.posted.back().Message, kWmCommand);
  EXPECT_EQ(h.ws.posted.back().WParam, MakeWParam(10, 0));
}

TEST(PopupMenuTest, OtherMessagesGoOnBeingServed) {
  ControlsHarness h;
  const Hmenu menu = TrayMenu(*h.controls);
  int served = 0;
  WindowClass c;
  c.Name = "Other";
  c.Proc = [&](Hwnd, std::uint32_t m, WParam w, LParam) -> LResult {
    // Both the message number and w are checked, so other messages to this window do not count.
    if (m == kWmApp + 4 && w == 7) ++served;
    return 0;
  };
  ASSERT_TRUE(h.ws.RegisterClassEx(c));
  const Hwnd other = h.Create({.ClassName = "Other", .Style = kWsPopup});
  // The result converts to true on an error, so false means the message was posted. It goes in
  // ahead of the Escape that closes the menu.
  EXPECT_FALSE(h.ws.PostMessage(other, kWmApp + 4, 7, 0));
  h.ws.PostInput(kWmKeyDown, kVkEscape);
  EXPECT_EQ(h.controls->TrackPopupMenu(menu, kTpmReturnCmd, 100, 100, h.main), 0);
  EXPECT_EQ(served, 1);
}

TEST(PopupMenuTest, ItStaysOnTheScreenAndDrawsItsItems) {
  ControlsHarness h;
  const Hmenu menu = TrayMenu(*h.controls);
  WinRect placed;
  // Runs inside the nested loop, when the window exists and is shown.
  h.ws.before_get = [&] {
    const Hwnd w = MenuWindow(h.ws);
    placed = h.ws.GetWindowRect(w);
    EXPECT_EQ(h.ws.GetCapture(), w);
    EXPECT_EQ(h.ws.windows[w].ex_style, kWsExTopmost | kWsExToolWindow);
    EXPECT_TRUE(h.ws.windows[w].menu);
    EXPECT_TRUE(h.ws.IsWindowVisible(w));
    // Painted by hand so that the texts compared below are recorded.
    h.ws.Paint(w);
    // Clearing the hook as its last step makes these checks run once.
    h.ws.before_get = nullptr;
  };
  // With bottom alignment the menu grows upwards from y = 1023. No item is chosen, hence 0.
  EXPECT_EQ(h.controls->TrackPopupMenu(menu, kTpmReturnCmd | kTpmBottomAlign, 1279, 1023, h.main),
            0);
  EXPECT_EQ(placed.Right, 1279);  // flipped left of the point at the screen's edge
  EXPECT_EQ(placed.Bottom, 1023);
  std::vector<std::string> texts;
  for (const auto& t : h.gdi.texts) texts.push_back(t.text);
  // Three texts for four entries: the separator is drawn as a line.
  EXPECT_EQ(texts, (std::vector<std::string>{"Demander de l'aide…", "Mes demandes",
                                             "Informations sur ce poste"}));
}

TEST(PopupMenuTest, TheFocusStaysWhereItWasAndItsKeysDriveTheMenu) {
  ControlsHarness h;
  const Hmenu menu = TrayMenu(*h.controls);
  const Hwnd field = h.Edit();
  h.ws.SetFocus(field);
  // Drops the notices that creating and focusing the field caused, so only those made during
  // tracking are left to find.
  h.commands.clear();
  h.ws.PostInput(kWmKeyDown, kVkDown);  // delivered to the field, taken by the menu
  // Character messages are consumed by the menu, otherwise the field would hold an x at the end.
  h.ws.PostInput(kWmChar, u'x');
  h.ws.PostInput(kWmKeyDown, kVkReturn);
  // Down highlights the first item and Enter takes it, whose id is 10.
  EXPECT_EQ(h.controls->TrackPopupMenu(menu, kTpmReturnCmd, 10, 10, h.main), 10);
  EXPECT_EQ(h.ws.GetFocus(), field);
  EXPECT_TRUE(h.commands.empty());  // no focus notices, nothing typed
  EXPECT_EQ(h.ws.GetWindowText(field), "");
}

TEST(PopupMenuTest, TheItemUnderThePointerIsHighlighted) {
  ControlsHarness h;
  const Hmenu menu = TrayMenu(*h.controls);
  h.ws.PostInput(kWmMouseMove, 0, At(20, 30));  // over the second item
  bool highlighted = false;
  h.ws.PostInput(kWmKeyDown, kVkReturn);  // chooses the item under the pointer
  h.ws.before_get = [&] {
    const Hwnd w = MenuWindow(h.ws);
    // The hook runs before each message is fetched; there is something to look at only after the
    // pointer's move has invalidated the menu.
    if (!h.ws.invalid.contains(w)) return;
    // Leaves only the fills of this painting, so an earlier one cannot satisfy the check.
    h.gdi.fills.clear();
    h.ws.Paint(w);
    // Looks for the highlight colour on exactly the second item's row: 3 + 24 = 27 to 27 + 24 =
    // 51.
    highlighted = std::any_of(h.gdi.fills.begin(), h.gdi.fills.end(), [](const auto& f) {
      return f.colour == Rgb(0x91C9F7) && f.rect.Top == 27 && f.rect.Bottom == 51;
    });
  };
  EXPECT_EQ(h.controls->TrackPopupMenu(menu, kTpmReturnCmd, 10, 10, h.main), 12);
  EXPECT_TRUE(highlighted);
}

TEST(PopupMenuTest, UnknownMenusFail) {
  ControlsHarness h;
  // Handles start at 0x10000, which is 65536, so 12345 never names a menu.
  const Hmenu unknown = static_cast<Hmenu>(12345);
  EXPECT_FALSE(h.controls->AppendMenu(unknown, kMfString, 1, "x"));
  EXPECT_FALSE(h.controls->SetMenuDefaultItem(unknown, 1));
  EXPECT_EQ(h.controls->TrackPopupMenu(unknown, kTpmReturnCmd, 0, 0, h.main), 0);
  EXPECT_FALSE(h.controls->DestroyMenu(unknown));
  const Hmenu menu = TrayMenu(*h.controls);
  // The menu exists but has no item 99; a known handle is not enough.
  EXPECT_FALSE(h.controls->SetMenuDefaultItem(menu, 99));
  EXPECT_TRUE(h.controls->DestroyMenu(menu));
  // The first call removed the handle, so a second one finds nothing.
  EXPECT_FALSE(h.controls->DestroyMenu(menu));
}

}  // namespace
}  // namespace vls::platform
