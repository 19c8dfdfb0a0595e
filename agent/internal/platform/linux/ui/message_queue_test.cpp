/*
 * Checks which rectangles an update region keeps, and its bounds and erase flag, on a client area
 * of 100 by 100.
 */
#include "agent/internal/platform/linux/ui/message_queue.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

// The last case adds nine separate rectangles, one more than the region holds, so they become one.
// Its right edge of 17 and bottom of 5 come from the ninth, which shows that the rectangle going
// over the limit is counted too.
TEST(UpdateRegionTest, KeepsTheInvalidRectanglesClippedToTheClientArea) {
  struct Case {
    const char* name;
    std::vector<WinRect> added;
    std::vector<WinRect> want;
  } cases[] = {
      {"clipped", {{-10, -10, 20, 30}}, {{0, 0, 20, 30}}},
      {"outside", {{200, 0, 300, 10}}, {}},
      {"empty", {{5, 5, 5, 20}}, {}},
      {"contained", {{0, 0, 50, 50}, {10, 10, 20, 20}}, {{0, 0, 50, 50}}},
      {"containing", {{10, 10, 20, 20}, {0, 0, 50, 50}}, {{0, 0, 50, 50}}},
      {"apart", {{0, 0, 10, 10}, {30, 30, 40, 40}}, {{0, 0, 10, 10}, {30, 30, 40, 40}}},
      {"many become their bounds",
       {{0, 0, 1, 1},
        {2, 0, 3, 1},
        {4, 0, 5, 1},
        {6, 0, 7, 1},
        {8, 0, 9, 1},
        {10, 0, 11, 1},
        {12, 0, 13, 1},
        {14, 0, 15, 1},
        {16, 0, 17, 5}},
       {{0, 0, 17, 5}}},
  };
  for (const Case& c : cases) {
    UpdateRegion region;
    for (const WinRect& r : c.added) region.Add(r, 100, 100, false);
    EXPECT_EQ(region.Rects(), c.want) << c.name;
    EXPECT_EQ(region.Empty(), c.want.empty()) << c.name;
  }
}

TEST(UpdateRegionTest, BoundsEraseAndClear) {
  UpdateRegion region;
  region.Add({0, 0, 10, 10}, 100, 100, false);
  EXPECT_FALSE(region.Erase());
  // One request to erase is enough for the whole region, though the first rectangle came without
  // it.
  region.Add({50, 60, 70, 80}, 100, 100, true);
  EXPECT_TRUE(region.Erase());
  // The bounds also span the gap between the two rectangles.
  EXPECT_EQ(region.Bounds(), (WinRect{0, 0, 70, 80}));
  region.Clear();
  EXPECT_TRUE(region.Empty());
  EXPECT_FALSE(region.Erase());
  EXPECT_EQ(region.Bounds(), WinRect{});
}

}  // namespace
}  // namespace vls::platform
