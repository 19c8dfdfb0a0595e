/*
 * Checks the screen list and the area lookup against a fake monitors facility that each test fills
 * in, and the pointer mapping on plain rectangles. The fake takes a monitor as its left, top,
 * right and bottom edges, while an expected screen reads index, x, y, width, height, primary.
 */
#include "agent/internal/session/capture/screens.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_monitors.hpp"
#include "agent/internal/platform/ui_constants.hpp"

namespace vls::session {
namespace {

using platform::FakeMonitors;
using protocol::Screen;

TEST(Screens, AreSortedPrimaryFirstThenLeftToRightThenTopToBottom) {
  FakeMonitors m;
  // The primary is given second yet listed first, and the two monitors at x = 1920 are told apart
  // by y, -1080 before 0.
  m.monitors = {{{1920, 0, 3840, 1080}, false},
                {{0, 0, 1920, 1080}, true},
                {{-1920, 0, 0, 1080}, false},
                {{1920, -1080, 3840, 0}, false}};
  EXPECT_EQ(ListScreens(m), (std::vector<Screen>{{0, 0, 0, 1920, 1080, true},
                                                 {1, -1920, 0, 1920, 1080, false},
                                                 {2, 1920, -1080, 1920, 1080, false},
                                                 {3, 1920, 0, 1920, 1080, false}}));
}

TEST(Screens, KeepSixteenAndFallBackToThePrimaryScreen) {
  FakeMonitors m;
  // None of the 17 is primary, so x alone orders them: the last one kept is number 15 at x = 1500,
  // and the one at 1600 is dropped.
  for (int i = 0; i < 17; ++i) m.monitors.push_back({{i * 100, 0, i * 100 + 100, 100}, false});
  std::vector<Screen> listed = ListScreens(m);
  ASSERT_EQ(listed.size(), 16u);
  EXPECT_EQ(listed[15], (Screen{15, 1500, 0, 100, 100, false}));

  FakeMonitors none;
  none.metrics = {{platform::kSmCxScreen, 1280}, {platform::kSmCyScreen, 720}};
  EXPECT_EQ(ListScreens(none), (std::vector<Screen>{{0, 0, 0, 1280, 720, true}}));
}

TEST(Screens, AreaOfAScreenOfTheVirtualDesktopOrOfScreenZero) {
  FakeMonitors m;
  m.metrics = {{platform::kSmCxScreen, 1280},        {platform::kSmCyScreen, 720},
               {platform::kSmXVirtualScreen, -1920}, {platform::kSmYVirtualScreen, 0},
               {platform::kSmCxVirtualScreen, 3200}, {platform::kSmCyVirtualScreen, 1080}};
  const std::vector<Screen> screens{{0, 0, 0, 1280, 720, true}, {1, -1920, 0, 1920, 1080, false}};
  EXPECT_EQ(ScreenArea(screens, 1, m), (Area{-1920, 0, 1920, 1080}));
  // Index 2 is just past a list of two, so screen 0 answers.
  EXPECT_EQ(ScreenArea(screens, 2, m), (Area{0, 0, 1280, 720}));
  EXPECT_EQ(ScreenArea(screens, -1, m), (Area{-1920, 0, 3200, 1080}));
  // One zero dimension is enough to reject the virtual desktop, although its width is still 3200;
  // its origin of -1920 is dropped with it.
  m.metrics[platform::kSmCyVirtualScreen] = 0;
  EXPECT_EQ(VirtualArea(m), (Area{0, 0, 1280, 720}));
}

TEST(Screens, ThePointerMapsOntoTheVirtualDesktopOnExactPixels) {
  struct Case {
    Area zone, desk;
    std::int32_t nx, ny, x, y;
  };
  // In the third and fourth cases the zone is the right half of the desktop: its left edge lands
  // just past the middle and its right edge on the full 65535.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 0, 0, 0},
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 65535, 65535, 65535, 65535},
      {{1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 0, 0, 32776, 0},
      {{1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 65535, 65535, 65535, 65535},
      {{0, 0, 1, 1}, {0, 0, 1, 1}, 65535, 65535, 0, 0},  // one pixel: no division by zero
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ToVirtualDesk(k.zone, k.desk, k.nx, k.ny), std::make_pair(k.x, k.y));
  }
}

}  // namespace
}  // namespace vls::session
