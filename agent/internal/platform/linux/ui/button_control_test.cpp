/*
 * Sends window messages to a button in a ControlsHarness and checks what comes out at the other
 * end: the capture and focus, the codes the parent hears, and the items it is asked to draw. Each
 * test builds its own harness, and within a test the messages build on one another, so their order
 * matters.
 */
#include "agent/internal/platform/linux/ui/button_control.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/linux/ui/controls_harness_for_tests.hpp"

namespace vls::platform {
namespace {

TEST(ButtonControlTest, AClickIsAPressAndAReleaseInside) {
  struct Case {
    const char* name;
    LParam release_at;
    bool enabled;
    int clicks;
  } cases[] = {
      {"inside", At(10, 10), true, 1},
      {"outside", At(500, 10), true, 0},
      {"left of it", At(-3, 10), true, 0},
      {"disabled", At(10, 10), false, 0},
  };
  for (const Case& c : cases) {
    ControlsHarness h;
    const Hwnd button = h.Button(kIdOk);
    if (!c.enabled) h.ws.EnableWindow(button, false);
    h.ws.SendMessage(button, kWmLButtonDown, kMkLButton, At(10, 10));
    // A disabled button must not take the capture even for a moment; checking only after the
    // release would not show it.
    EXPECT_EQ(h.ws.GetCapture(), c.enabled ? button : Hwnd{}) << c.name;
    h.ws.SendMessage(button, kWmLButtonUp, 0, c.release_at);
    EXPECT_EQ(h.ws.GetCapture(), Hwnd{}) << c.name;
    // The count catches a second notification as well as a missing one.
    EXPECT_EQ(h.CodesFrom(button).size(), static_cast<std::size_t>(c.clicks)) << c.name;
    if (c.clicks == 1) {
      EXPECT_EQ(h.commands.back(), (ControlsHarness::Command{kIdOk, kBnClicked, button}));
    }
  }
}

TEST(ButtonControlTest, SpaceClicksOnItsRelease) {
  ControlsHarness h;
  const Hwnd button = h.Button(10);
  h.ws.SetFocus(button);
  h.Key(button, kVkSpace);
  h.Key(button, kVkSpace);  // the key's repeat
  // Holding the key down must not click, however often it repeats.
  EXPECT_TRUE(h.CodesFrom(button).empty());
  h.ws.SendMessage(button, kWmKeyUp, kVkSpace, 0);
  EXPECT_EQ(h.CodesFrom(button), std::vector<std::uint16_t>{kBnClicked});
}

TEST(ButtonControlTest, TheParentDrawsItWithItsState) {
  ControlsHarness h;
  const Hwnd button = h.Button(10);
  h.ws.Paint(button);
  ASSERT_EQ(h.drawn.size(), 1u);
  // This refers into h.drawn, so it is read before later messages add more draws.
  const DrawItemStruct& first = h.drawn.back();
  EXPECT_EQ(first.CtlType, kOdtButton);
  EXPECT_EQ(first.CtlID, 10u);
  EXPECT_EQ(first.ItemAction, kOdaDrawEntire);
  // Enabled, unfocused and not pressed, the button sets just the bit for hidden focus cues.
  EXPECT_EQ(first.ItemState, kOdsNoFocusRect);
  EXPECT_EQ(first.HwndItem, button);
  EXPECT_EQ(first.RcItem, (WinRect{0, 0, 80, 24}));
  EXPECT_NE(first.Hdc, Hdc{});

  // A press takes the focus and draws it pressed; moving out draws it up again.
  h.ws.SendMessage(button, kWmLButtonDown, kMkLButton, At(5, 5));
  EXPECT_EQ(h.ws.GetFocus(), button);
  EXPECT_EQ(h.drawn.back().ItemAction, kOdaSelect);
  EXPECT_EQ(h.drawn.back().ItemState, kOdsSelected | kOdsFocus | kOdsNoFocusRect);
  // x = 200 lies right of the 80 wide client area, so the button stops being selected while the
  // press itself goes on.
  h.ws.SendMessage(button, kWmMouseMove, kMkLButton, At(200, 5));
  EXPECT_EQ(h.drawn.back().ItemState, kOdsFocus | kOdsNoFocusRect);
  h.ws.SendMessage(button, kWmLButtonUp, 0, At(200, 5));

  // Once the cues show, the focus rectangle is asked for; disabled, the state says so.
  h.ws.ShowFocusCues(h.main);
  h.ws.Paint(button);
  EXPECT_EQ(h.drawn.back().ItemState, kOdsFocus);
  h.ws.SetFocus(h.main);
  // Moving the focus away makes the button draw at once, without a Paint. No bit is left, as the
  // cues are now shown.
  EXPECT_EQ(h.drawn.back().ItemAction, kOdaFocus);
  EXPECT_EQ(h.drawn.back().ItemState, 0u);
  h.ws.EnableWindow(button, false);
  h.ws.Paint(button);
  EXPECT_EQ(h.drawn.back().ItemState, kOdsDisabled);
}

TEST(ButtonControlTest, LosingTheCaptureOrTheFocusMidPressClicksNothing) {
  ControlsHarness h;
  const Hwnd button = h.Button(10);
  const Hwnd other = h.Button(11);
  h.ws.SendMessage(button, kWmLButtonDown, kMkLButton, At(5, 5));
  // The button hears WM_CAPTURECHANGED naming the other window and cancels, so the release that
  // follows, though inside, finds no press.
  h.ws.SetCapture(other);
  h.ws.SendMessage(button, kWmLButtonUp, 0, At(5, 5));
  h.ws.ReleaseCapture();
  h.Key(button, kVkSpace);
  // Same for the keyboard: WM_KILLFOCUS cancels the held Space, and the key-up after it has
  // nothing to complete.
  h.ws.SetFocus(other);
  h.ws.SendMessage(button, kWmKeyUp, kVkSpace, 0);
  EXPECT_TRUE(h.CodesFrom(button).empty());
}

TEST(ButtonControlTest, AnswersItsDialogCodeAndKeepsItsFont) {
  ControlsHarness h;
  const Hwnd button = h.Button(10);
  EXPECT_EQ(h.ws.SendMessage(button, kWmGetDlgCode, 0, 0), LResult{kDlgcButton});
  h.ws.SendMessage(button, kWmSetFont, 77, 1);
  EXPECT_EQ(h.ws.SendMessage(button, kWmGetFont, 0, 0), 77);
  // The non-zero last parameter of WM_SETFONT asked for a redraw, which shows as an invalid
  // window.
  EXPECT_TRUE(h.ws.invalid.contains(button));
}

}  // namespace
}  // namespace vls::platform
