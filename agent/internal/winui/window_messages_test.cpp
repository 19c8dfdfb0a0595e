/*
 * Sends messages straight to HandleCommonMessage, with no message loop, and checks its answers
 * against a fake kit that logs the calls made on it. The Window fixture supplies a window with one
 * registered button, two fonts and a scale of 1.5; a test adjusts that state, sends a message
 * through Handle and compares the answer and, in most cases, the logged calls or drawn text. An
 * answer of 0 and nullopt differ: 0 means handled, nullopt leaves the message to the default
 * procedure.
 */
#include "agent/internal/winui/window_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// common holds the addresses of buttons and both fonts, so a Window must stay where it was built:
// a copy would still point into the first one.
struct Window {
  FakeKit f;
  platform::Hwnd hwnd = f.Window(300, 200, 100, 50);
  Button ok{.Hwnd = f.Child(hwnd, 126, 46), .Text = "OK"};
  Buttons buttons;
  Font text_font = f.kit.NewFont(96, "Segoe UI", 400, 10);
  Font button_font = f.kit.NewFont(96, "Segoe UI", 600, 10);
  CommonMessages common{.OwnButtons = &buttons, .ButtonFont = &button_font, .Scale = 1.5};

  Window() {
    buttons.Add(ok);
    common.Fonts = {&text_font, &button_font};
    // Setting up the window, button and fonts is logged too; clearing leaves only the calls of the
    // message under test.
    f.gdi.Log().ClearCalls();
  }
  std::optional<platform::LResult> Handle(std::uint32_t message, platform::WParam w = 0,
                                          platform::LParam l = 0) {
    return HandleCommonMessage(f.kit, common, hwnd, message, w, l);
  }
};

TEST(CommonMessagesTest, PaintAndErase) {
  Window win;
  int shapes = 0, texts = 0;
  win.common.Shapes = [&](Canvas&) { ++shapes; };
  win.common.Texts = [&](platform::Hdc) { ++texts; };
  EXPECT_EQ(win.Handle(platform::kWmPaint), 0);
  EXPECT_EQ(shapes, 1);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(win.f.Count("BitBlt"), 1);
  EXPECT_EQ(win.f.Count("EndPaint"), 1);
  EXPECT_EQ(win.Handle(platform::kWmEraseBkgnd), 1);
}

TEST(CommonMessagesTest, SetCursor) {
  Window win;
  const platform::Hwnd other = win.f.Child(win.hwnd, 10, 10);
  // The window's own clickable area: client (10..50, 10..30); the window is at (100, 50).
  win.common.Clickable = [](platform::WinPoint p) {
    return p.X >= 10 && p.X < 50 && p.Y >= 10 && p.Y < 30;
  };
  // under goes into w as the window WM_SETCURSOR names, while cursor is a screen position that is
  // converted before Clickable sees it. The last case keeps a clickable position and changes only
  // the window, so the window check alone refuses it.
  struct Case {
    platform::Hwnd under;
    platform::WinPoint cursor;
    std::optional<platform::LResult> want;
  } cases[] = {
      {win.ok.Hwnd, {0, 0}, 1},             // a button
      {win.hwnd, {120, 70}, 1},             // client (20, 20): clickable
      {win.hwnd, {100, 50}, std::nullopt},  // client (0, 0)
      {other, {120, 70}, std::nullopt},     // another window under the cursor
  };
  for (const Case& k : cases) {
    win.f.ui.SetCursorPosition(k.cursor);
    win.f.gdi.Log().ClearCalls();
    EXPECT_EQ(win.Handle(platform::kWmSetCursor, platform::AsWParam(k.under)), k.want);
    EXPECT_EQ(win.f.Count("SetCursor"), k.want ? 1 : 0);
  }

  // Same position as the clickable case. Calling an empty std::function would throw, so the
  // callback has to be tested before use.
  win.common.Clickable = nullptr;
  win.f.ui.SetCursorPosition({120, 70});
  EXPECT_EQ(win.Handle(platform::kWmSetCursor, platform::AsWParam(win.hwnd)), std::nullopt);
  win.f.ui.EnableWindow(win.ok.Hwnd, false);
  EXPECT_EQ(win.Handle(platform::kWmSetCursor, platform::AsWParam(win.ok.Hwnd)), std::nullopt);
}

TEST(CommonMessagesTest, DrawItemOfTheWindowsButtonsOnly) {
  Window win;
  platform::DrawItemStruct item{.CtlType = platform::kOdtButton,
                                .HwndItem = win.ok.Hwnd,
                                .Hdc = win.f.ui.GetDC(win.ok.Hwnd),
                                .RcItem = {0, 0, 189, 69}};
  EXPECT_EQ(win.Handle(platform::kWmDrawItem, 0, reinterpret_cast<platform::LParam>(&item)), 1);
  ASSERT_EQ(win.f.gdi.Texts().size(), 1u);
  EXPECT_EQ(win.f.gdi.Texts()[0].Font, win.button_font.H);
  // The face starts 3 units in, 4.5 pixels, and ends at 189 - 4.5 = 184.5 and 69 - 4.5 = 64.5; the
  // text rectangle holds these as 4, 184 and 64.
  EXPECT_EQ(win.f.gdi.Texts()[0].Rect, (platform::WinRect{4, 4, 184, 64}));  // at s = 1.5

  // The window's own handle is not in buttons, so the item is refused. With l at 0 there is no
  // item to read, and the answer is the same.
  item.HwndItem = win.hwnd;
  EXPECT_EQ(win.Handle(platform::kWmDrawItem, 0, reinterpret_cast<platform::LParam>(&item)),
            std::nullopt);
  EXPECT_EQ(win.Handle(platform::kWmDrawItem, 0, 0), std::nullopt);
}

TEST(CommonMessagesTest, EditColours) {
  Window win;
  const platform::Hdc dc = win.f.ui.GetDC(win.hwnd);
  struct Case {
    std::uint32_t message;
    Color background, text;
  } cases[] = {
      {platform::kWmCtlColorEdit, White, Ink},
      {platform::kWmCtlColorStatic, Surface, InkSoft},
  };
  for (const Case& k : cases) {
    const auto answer = win.Handle(k.message, platform::AsWParam(dc));
    ASSERT_TRUE(answer);
    // Comparing handles works because the kit gives the same brush again for the same colour.
    EXPECT_EQ(*answer, platform::AsLResult(win.f.kit.Brush(k.background)));
    EXPECT_EQ(win.f.gdi.TextColorOf(dc), k.text.COLORREF());
    EXPECT_EQ(win.f.gdi.BkColorOf(dc), k.background.COLORREF());
  }
}

TEST(CommonMessagesTest, NcDestroyClosesTheFontsAndLeavesTheRestToTheDefault) {
  Window win;
  // Copied first, because closing a font resets its H and the expected log lines need the old
  // handles.
  const platform::Hfont a = win.text_font.H, b = win.button_font.H;
  EXPECT_EQ(win.Handle(platform::kWmNcDestroy), std::nullopt);
  EXPECT_THAT(win.f.CallsOf("DeleteFont"), ElementsAre("DeleteFont " + H(a), "DeleteFont " + H(b)));
  EXPECT_EQ(win.text_font.H, platform::Hfont{});
  EXPECT_EQ(win.button_font.H, platform::Hfont{});
  EXPECT_EQ(win.f.gdi.LiveFonts(), 0);
}

TEST(CommonMessagesTest, OtherMessagesGoToTheDefault) {
  Window win;
  for (std::uint32_t message : {platform::kWmCreate, platform::kWmCommand, platform::kWmTimer,
                                platform::kWmMouseMove, platform::kWmClose}) {
    EXPECT_EQ(win.Handle(message), std::nullopt);
  }
  EXPECT_THAT(win.f.Calls(), IsEmpty());
}

}  // namespace
}  // namespace vls::winui
