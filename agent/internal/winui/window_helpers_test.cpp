/*
 * Checks the window helpers by the exact calls they make on a fake system, mostly the coordinates
 * after rounding. The tables give the arguments as the log prints them, so a change of rounding
 * shows as a different string. Tests that also create a window either clear the log afterwards or
 * look at the MoveWindow calls alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;

// Position and size are rounded separately, not as edges. The last case holds the limits: NaN
// becomes 0, and values beyond an int stop at its largest or smallest value.
TEST(MoveTest, RoundsEachValueHalfAwayFromZero) {
  struct Case {
    Rect r;
    std::string want;  // x y w h
  } cases[] = {
      {{10.5, 0, 1, 1}, "11 0 1 1"},
      {{10.49, 0, 1, 1}, "10 0 1 1"},
      {{-10.5, -0.49, 99.5, 0.5}, "-11 0 100 1"},
      {{232.5, 457.5, 147, 69}, "233 458 147 69"},
      {{std::numeric_limits<double>::quiet_NaN(), 1e12, -1e12, 2.5}, "0 2147483647 -2147483648 3"},
  };
  for (const Case& k : cases) {
    FakeKit f;
    const platform::Hwnd hwnd = f.Window(10, 10);
    f.kit.Move(hwnd, k.r);
    EXPECT_THAT(f.CallsOf("MoveWindow"),
                ElementsAre("MoveWindow " + H(hwnd) + " " + k.want + " repaint=1"));
  }
}

TEST(InvalidateTest, WholeClientAreaOrAnAreaGrownByOnePixel) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(100, 100);
  f.gdi.Log().ClearCalls();
  f.kit.Invalidate(hwnd);
  // 10.7 + 20.6 = 31.3 is cut to 31 and then grown to 32.
  f.kit.InvalidateArea(hwnd, Rect{10.7, 20.2, 20.6, 20.9});  // 10, 20, 31, 41
  f.kit.InvalidateArea(hwnd, Rect{-0.5, 0, 0, 0});           // trunc(-0.5) is 0
  EXPECT_THAT(f.Calls(), ElementsAre("InvalidateRect " + H(hwnd) + " null erase=0",
                                     "InvalidateRect " + H(hwnd) + " (9,19,32,42) erase=0",
                                     "InvalidateRect " + H(hwnd) + " (-1,-1,1,1) erase=0"));
}

// At scale 1.5 the single line starts at 150 + 18 = 168 and 300 + floor((78 - 26) / 2) = 326. The
// 2 pixels added to the font height are not scaled.
TEST(PlaceEditTest, InsideTheFieldFrame) {
  struct Case {
    bool multiline;
    int font_height;
    Rect frame;
    double s;
    std::string want;
  } cases[] = {
      // One line: (x + 12s, y + floor((h - (height + 2)) / 2), w - 24s, height + 2).
      {false, 16, {100, 200, 240, 52}, 1, "112 217 216 18"},
      {false, 17, {100, 200, 240, 52}, 1, "112 216 216 19"},  // floor(16.5)
      {false, 24, {150, 300, 360, 78}, 1.5, "168 326 324 26"},
      // Several lines: (x + 10s, y + 8s, w - 14s, h - 14s).
      {true, 16, {100, 200, 240, 120}, 1, "110 208 226 106"},
      {true, 24, {150, 300, 360, 180}, 1.5, "165 312 339 159"},
  };
  for (const Case& k : cases) {
    FakeKit f;
    const platform::Hwnd edit = f.Window(10, 10);
    // The height is the one font value the placement reads, so no real font is needed.
    f.kit.PlaceEdit(edit, Font{.Height = k.font_height}, k.multiline, k.frame, k.s);
    EXPECT_THAT(f.CallsOf("MoveWindow"),
                ElementsAre("MoveWindow " + H(edit) + " " + k.want + " repaint=1"));
  }
}

TEST(EnabledTest, FollowsTheWindow) {
  FakeKit f;
  const platform::Hwnd hwnd = f.Window(10, 10);
  EXPECT_TRUE(f.kit.Enabled(hwnd));
  f.ui.EnableWindow(hwnd, false);
  EXPECT_FALSE(f.kit.Enabled(hwnd));
  // A null window counts as disabled.
  EXPECT_FALSE(f.kit.Enabled(platform::Hwnd{}));
}

TEST(HandCursorTest, SetsTheSystemHand) {
  FakeKit f;
  f.kit.HandCursor();
  EXPECT_THAT(f.Calls(), ElementsAre("LoadCursor 32649", "SetCursor 32649"));
}

}  // namespace
}  // namespace vls::winui
