/*
 * Checks clip regions by pixels and not by their rectangles, since how a region is split up is
 * free as long as each pixel is covered once. Coverage counts the rectangles over each pixel of a
 * small grid, and Inside gives the expected answer from plain rectangle lists.
 */
#include "agent/internal/platform/linux/ui/clip_region.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vls::platform {
namespace {

// How many rectangles of the region cover each pixel of a 20 x 20 area.
std::vector<int> Coverage(const ClipRegion& region) {
  // One counter per pixel, row by row: pixel (x, y) is at y * 20 + x.
  std::vector<int> count(400, 0);
  for (const WinRect& r : region.Rects()) {
    for (int y = std::max(0, r.Top); y < std::min(20, r.Bottom); ++y) {
      for (int x = std::max(0, r.Left); x < std::min(20, r.Right); ++x) ++count[y * 20 + x];
    }
  }
  return count;
}

bool Inside(const std::vector<WinRect>& rects, int x, int y) {
  for (const WinRect& r : rects) {
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
  }
  return false;
}

TEST(ClipRegionTest, AUnionCoversEachPixelOnce) {
  const std::vector<WinRect> rects = {
      {0, 0, 10, 10}, {5, 5, 15, 15}, {2, 2, 4, 4}, {8, 0, 9, 20}, {3, 3, 3, 9}};
  // The input mixes a partial overlap, a rectangle wholly inside another, a strip crossing both
  // squares and one of zero width, which must add nothing.
  const ClipRegion region(rects);
  const std::vector<int> count = Coverage(region);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(count[y * 20 + x], Inside(rects, x, y) ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(ClipRegionTest, IntersectionsKeepTheCommonPart) {
  const std::vector<WinRect> rects = {{0, 0, 10, 10}, {12, 0, 20, 10}};
  ClipRegion region(rects);
  region.Intersect(WinRect{5, 5, 15, 20});
  const std::vector<WinRect> want = {{5, 5, 10, 10}, {12, 5, 15, 10}};
  const std::vector<int> count = Coverage(region);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) EXPECT_EQ(count[y * 20 + x], Inside(want, x, y) ? 1 : 0);
  }
  const std::vector<WinRect> other = {{0, 0, 13, 7}};
  // This goes through the overload that takes a region; the cut at x = 13 and y = 7 trims both
  // remaining pieces.
  region.Intersect(ClipRegion(other));
  const std::vector<int> both = Coverage(region);
  const std::vector<WinRect> want_both = {{5, 5, 10, 7}, {12, 5, 13, 7}};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) EXPECT_EQ(both[y * 20 + x], Inside(want_both, x, y) ? 1 : 0);
  }
  region.Intersect(WinRect{30, 30, 40, 40});
  EXPECT_TRUE(region.Empty());
}

TEST(ClipRegionTest, AddingAndSubtractingKeepEachPixelOnce) {
  ClipRegion region;
  region.Add({0, 0, 10, 10});
  region.Add({5, 5, 15, 15});
  region.Add({2, 2, 4, 4});  // already held
  EXPECT_EQ(region.Bounds(), (WinRect{0, 0, 15, 15}));
  const std::vector<WinRect> cuts = {{3, 3, 12, 6}, {8, 0, 9, 20}};
  // The two cuts overlap each other at x = 8, so part of the region is asked to go twice.
  region.Subtract(ClipRegion(cuts));
  const std::vector<int> count = Coverage(region);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // {2,2,4,4} is left out of the expectation because the first square already holds it.
      const bool held = Inside({{0, 0, 10, 10}, {5, 5, 15, 15}}, x, y) && !Inside(cuts, x, y);
      EXPECT_EQ(count[y * 20 + x], held ? 1 : 0) << x << "," << y;
    }
  }
  region.Subtract(ClipRegion(std::vector<WinRect>{{0, 0, 20, 20}}));
  EXPECT_TRUE(region.Empty());
  // An empty region has to report empty bounds, not those of what it held before.
  EXPECT_TRUE(IsEmpty(region.Bounds()));
}

TEST(ClipRegionTest, DrawableRectsStayWithinTheSurface) {
  EXPECT_EQ(DrawableRects(std::nullopt, 4, 3), (std::vector<WinRect>{{0, 0, 4, 3}}));
  EXPECT_TRUE(DrawableRects(std::nullopt, 0, 3).empty());
  const std::vector<WinRect> rects = {{-5, -5, 2, 2}, {3, 1, 9, 9}};
  // The comparison depends on order: Add appends and Intersect keeps the sequence, so disjoint
  // inputs come out as they went in.
  EXPECT_EQ(DrawableRects(ClipRegion(rects), 4, 3),
            (std::vector<WinRect>{{0, 0, 2, 2}, {3, 1, 4, 3}}));
}

}  // namespace
}  // namespace vls::platform
