/*
 * Checks the menu logic without a display, feeding it a fixed four-entry menu and a text measure
 * with simple arithmetic. The separator at index 2 is what the key, pointer and hit tests have to
 * step around. The expected rectangles are sums of the margins in the layout code and the sizes
 * Measure returns, so a change to either changes the numbers here.
 */
#include "agent/internal/platform/linux/ui/menu_model.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// The tray's menu: two items, a separator, one more.
MenuModel TrayMenu() {
  MenuModel m;
  m.Append({.id = 10, .text = "Demander de l'aide…"});
  m.Append({.id = 12, .text = "Mes demandes"});
  m.Append({.separator = true});
  m.Append({.id = 11, .text = "Informations sur ce poste"});
  return m;
}

// 7 pixels a byte, 16 high; bold adds 10.
WinPoint Measure(const std::string& text, bool bold) {
  // The length is in bytes, so an accented letter in UTF-8 counts as more than one.
  return {static_cast<std::int32_t>(text.size()) * 7 + (bold ? 10 : 0), 16};
}

TEST(MenuModelTest, KeysSkipSeparatorsAndWrap) {
  MenuModel m = TrayMenu();
  EXPECT_EQ(m.Chosen(), std::nullopt);
  // From 1 the highlight jumps over the separator to 3, then wraps to 0.
  const std::size_t downs[] = {0, 1, 3, 0};
  for (std::size_t want : downs) {
    m.Down();
    EXPECT_EQ(m.Highlight(), want);
  }
  // The first Up starts from the 0 left by the loop above and wraps to 3.
  const std::size_t ups[] = {3, 1, 0, 3};
  for (std::size_t want : ups) {
    m.Up();
    EXPECT_EQ(m.Highlight(), want);
  }
  EXPECT_EQ(m.Chosen(), 11u);
  MenuModel fresh = TrayMenu();
  fresh.Up();  // from none: the last
  EXPECT_EQ(fresh.Highlight(), 3u);
}

TEST(MenuModelTest, OnlySeparatorsOrNothingLeaveNoHighlight) {
  MenuModel empty;
  empty.Down();
  EXPECT_EQ(empty.Highlight(), std::nullopt);
  MenuModel separators;
  separators.Append({.separator = true});
  separators.Up();
  EXPECT_EQ(separators.Highlight(), std::nullopt);
}

TEST(MenuModelTest, ThePointerHighlightsItemsButNotSeparators) {
  MenuModel m = TrayMenu();
  m.HighlightAt(1);
  EXPECT_EQ(m.Chosen(), 12u);
  m.HighlightAt(2);
  EXPECT_EQ(m.Highlight(), std::nullopt);
  m.HighlightAt(1);
  m.HighlightAt(std::nullopt);
  EXPECT_EQ(m.Highlight(), std::nullopt);
  // An index past the four entries clears the highlight just as no index does.
  m.HighlightAt(17);
  EXPECT_EQ(m.Highlight(), std::nullopt);
}

TEST(MenuModelTest, TheDefaultIsFoundByCommand) {
  MenuModel m = TrayMenu();
  EXPECT_TRUE(m.SetDefault(10));
  EXPECT_EQ(m.DefaultIndex(), 0u);
  // A failed lookup must not drop the default set before it.
  EXPECT_FALSE(m.SetDefault(99));
  EXPECT_EQ(m.DefaultIndex(), 0u);
  EXPECT_FALSE(m.SetDefault(0));  // the separator's id is no command
}

TEST(MenuModelTest, LayoutStacksItemsAsWideAsTheWidestAndScales) {
  MenuModel m = TrayMenu();
  ASSERT_TRUE(m.SetDefault(11));  // the widest text, bold: 25 bytes * 7 + 10
  const MenuLayout at96 = LayoutMenu(m, Measure, 96);
  ASSERT_EQ(at96.items.size(), 4u);
  // The item is 16 + 8 = 24 high and starts below the border of 3, so it ends at 27.
  EXPECT_EQ(at96.items[0], (WinRect{3, 3, 3 + 28 + 185 + 28, 27}));
  EXPECT_EQ(at96.items[2].Height(), 9);
  // The first item ends at 27, the second adds 24 and the separator 9, which puts the last one at
  // 60.
  EXPECT_EQ(at96.items[3].Top, 27 + 24 + 9);
  EXPECT_EQ(at96.width, 28 + 185 + 28 + 6);
  EXPECT_EQ(at96.height, at96.items[3].Bottom + 3);
  const MenuLayout at144 = LayoutMenu(m, Measure, 144);
  EXPECT_EQ(at144.text_left, 42);
  EXPECT_EQ(at144.items[2].Height(), 14);  // 13.5 rounded

  EXPECT_EQ(ItemAt(m, at96, {10, 5}), 0u);
  // y 27 is the excluded bottom of the first item and the top of the second.
  EXPECT_EQ(ItemAt(m, at96, {10, 27}), 1u);
  // The separator covers y 51 up to 60.
  EXPECT_EQ(ItemAt(m, at96, {10, 55}), std::nullopt);  // on the separator
  EXPECT_EQ(ItemAt(m, at96, {1, 5}), std::nullopt);    // on the border
  EXPECT_EQ(ItemAt(m, at96, {10, at96.height}), std::nullopt);
}

TEST(MenuModelTest, PlacementHonoursTheFlagsAndStaysOnTheScreen) {
  const WinRect screen{0, 0, 1280, 1024};
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t flags;
    WinPoint want;
  } cases[] = {
      {"top-left at the point", 100, 100, kTpmLeftAlign, {100, 100}},
      {"bottom at the point", 100, 500, kTpmBottomAlign, {100, 300}},
      {"flipped left at the right edge", 1200, 100, 0, {1000, 100}},
      {"flipped up at the bottom", 100, 900, 0, {100, 700}},
      {"bottom-aligned near the top goes below", 100, 50, kTpmBottomAlign, {100, 50}},
      {"tray corner", 1279, 1023, kTpmBottomAlign | kTpmRightButton, {1079, 823}},
      {"off screen left", -50, 100, 0, {0, 100}},
  };
  for (const Case& c : cases) {
    // The popup is 200 by 200, so a flip moves a coordinate by 200: x 1200 would end at 1400, past
    // 1280, and becomes 1000. In the tray corner case x flips to 1079, while y is already 1023 -
    // 200 = 823 from the bottom alignment.
    EXPECT_EQ(PlaceMenu(c.x, c.y, 200, 200, c.flags, screen), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vls::platform
