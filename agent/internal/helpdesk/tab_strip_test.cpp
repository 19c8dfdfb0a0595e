/*
 * Checks the strip's geometry and badge text with plain numbers, then the switch between windows
 * on fakes. The switch tests need a Desk because switchTab and placeLikeTab communicate through
 * its tabOrigin; they look at that variable, at the logged window calls and at which windows still
 * exist. Painting is not exercised here.
 */
#include "agent/internal/helpdesk/tab_strip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using ::testing::ElementsAre;

TEST(TabRectsTest, LabelWidthsPlusPaddingAndTheBadgesRoom) {
  struct Case {
    const char* name;
    std::array<int, 2> widths;
    int unread;
    double s;
    TabRects want;
  } cases[] = {
      {"no unread", {120, 90}, 0, 1, {{{16, 72, 148, 44}, {168, 72, 118, 44}}}},
      {"unread: 26 wider", {120, 90}, 3, 1, {{{16, 72, 148, 44}, {168, 72, 144, 44}}}},
      {"144 DPI", {180, 135}, 12, 1.5, {{{24, 108, 222, 66}, {252, 108, 216, 66}}}},
  };
  // The 144 DPI row: the first tab is 180 + 42 = 222 wide, the second starts at 24 + 222 + 6 = 252
  // and is 135 + 42 + 39 = 216 wide.
  for (const Case& c : cases) {
    EXPECT_EQ(tabRectsFor(c.widths, c.unread, c.s), c.want) << c.name;
  }
}

TEST(TabRectsTest, MeasuredInTheGivenFont) {
  winui::FakeKit f;
  const winui::Font font = f.kit.NewFont(96, "Segoe UI", 600, 10);
  // The fake measures 7 px per UTF-16 unit: 18 and 12 units.
  EXPECT_EQ(tabRects(f.kit, font, 0, 1), tabRectsFor({126, 84}, 0, 1));
}

TEST(BadgeTextTest, NineAtMost) {
  EXPECT_EQ(badgeText(1), "1");
  EXPECT_EQ(badgeText(8), "8");
  EXPECT_EQ(badgeText(9), "9");
  EXPECT_EQ(badgeText(12), "9");
}

TEST(OnTabTest, HalfOpenRectangle) {
  const winui::Rect r{16, 72, 100, 44};
  EXPECT_TRUE(onTab(r, 16, 72));
  // The last pixel inside: 16 + 100 and 72 + 44 both give 116, which is already outside.
  EXPECT_TRUE(onTab(r, 115, 115));
  EXPECT_FALSE(onTab(r, 116, 80));
  EXPECT_FALSE(onTab(r, 20, 116));
  EXPECT_FALSE(onTab(r, 15, 80));
}

TEST(TabPlaceTest, CentredOnTheOriginAndKeptOnTheScreen) {
  struct Case {
    const char* name;
    platform::WinRect origin, window;
    platform::WinPoint want;
  } cases[] = {
      {"centred under the top", {300, 50, 860, 700}, {0, 0, 760, 600}, {200, 50}},
      {"off the right", {1400, 50, 1900, 700}, {0, 0, 760, 600}, {1160, 50}},
      {"off the bottom", {100, 900, 660, 1500}, {0, 0, 560, 646}, {100, 434}},
      {"left of the screen", {-300, 50, 200, 700}, {0, 0, 760, 600}, {0, 50}},
      {"larger than the screen", {0, 0, 100, 100}, {0, 0, 2000, 1200}, {0, 0}},
  };
  // Off the right, centring gives 1400 + (500 - 760) / 2 = 1270, cut to 1920 - 760 = 1160. Off the
  // bottom, 900 is cut to 1080 - 646 = 434.
  for (const Case& c : cases) {
    EXPECT_EQ(tabPlace(c.origin, c.window, 1920, 1080), c.want) << c.name;
  }
}

struct DeskOnFakes {
  winui::FakeKit f;
  platform::FakeEnvironment env;
  // Declared last, because it is built from the two fakes above.
  Desk desk{f.kit, env};
};

TEST(SwitchTabTest, TheOtherWindowOpensAtTheOriginsPlaceThenTheOriginGoes) {
  for (const bool destroy : {false, true}) {
    // New fakes for each round, so that the calls logged by one do not count in the other.
    DeskOnFakes d;
    const platform::Hwnd origin = d.f.Window(560, 646, 300, 100);
    const platform::Hwnd other = d.f.Window(760, 600, 0, 0);
    platform::Hwnd origin_during_open{};
    switchTab(
        d.desk, origin,
        [&] {
          // Captured inside the callback, as the origin is cleared once it returns.
          origin_during_open = d.desk.tabOrigin;
          placeLikeTab(d.desk, other);
        },
        destroy);
    EXPECT_EQ(origin_during_open, origin);
    EXPECT_EQ(d.desk.tabOrigin, platform::Hwnd{});
    // Centred on the origin: 300 + (560 - 760) / 2 = 200, at its top, 100.
    EXPECT_THAT(d.f.CallsOf("SetWindowPos"),
                ElementsAre("SetWindowPos " + winui::H(other) + " 0 200 100 0 0 0x15"));
    if (destroy) {
      EXPECT_FALSE(d.f.ui.IsWindow(origin));
    } else {
      EXPECT_TRUE(d.f.ui.IsWindow(origin));
      EXPECT_THAT(d.f.CallsOf("ShowWindow"), ElementsAre("ShowWindow " + winui::H(origin) + " 0"));
    }
  }
}

TEST(SwitchTabTest, NothingWithoutAnOpenFunctionOrOutsideASwitch) {
  DeskOnFakes d;
  const platform::Hwnd origin = d.f.Window(560, 646);
  // Even with destroy set, the window must survive when there is nothing to open in its place.
  switchTab(d.desk, origin, {}, true);
  EXPECT_TRUE(d.f.ui.IsWindow(origin));
  // No switch is running, so the origin is empty and the window is not moved.
  placeLikeTab(d.desk, origin);
  EXPECT_EQ(d.f.Count("SetWindowPos"), 0);
}

}  // namespace
}  // namespace vls::helpdesk
