/*
 * Checks the glyphs through single pixels of the finished picture rather than through the shape
 * helpers. The first test reads points well inside one colour, where every sample agrees and the
 * exact value can be expected; the second looks for mixed pixels and checks the picture's length
 * at other sizes.
 */
#include "agent/internal/platform/linux/ui/box_icon.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

TEST(BoxIconTest, EachGlyphHasItsColoursWhereExpected) {
  constexpr int kSize = 32;
  constexpr std::uint32_t kBack = 0xFFFFFF - 1;  // not white, to tell it from the glyphs
  struct Case {
    const char* name;
    BoxIcon icon;
    int x, y;
    std::uint32_t want;
  } cases[] = {
      {"error: the cross's middle", BoxIcon::kError, 16, 16, 0xFFFFFF},
      {"error: the disc above the cross", BoxIcon::kError, 16, 5, 0xC42B1C},
      {"error: a corner", BoxIcon::kError, 0, 0, kBack},
      {"warning: the bar of the mark", BoxIcon::kWarning, 16, 16, 0x000000},
      {"warning: the triangle beside it", BoxIcon::kWarning, 10, 25, 0xFFB900},
      {"warning: above the tip", BoxIcon::kWarning, 3, 3, kBack},
      {"information: the dot", BoxIcon::kInformation, 16, 9, 0xFFFFFF},
      {"information: the disc", BoxIcon::kInformation, 6, 16, 0x0067C0},
      {"information: a corner", BoxIcon::kInformation, 31, 31, kBack},
      {"none", BoxIcon::kNone, 16, 16, kBack},
  };
  for (const Case& c : cases) {
    // Drawn anew for each case; the size is asserted first because the index below relies on it.
    const std::vector<std::uint32_t> pixels = BoxIconPixels(c.icon, kSize, kBack);
    ASSERT_EQ(pixels.size(), std::size_t{kSize * kSize}) << c.name;
    EXPECT_EQ(pixels[c.y * kSize + c.x], c.want) << c.name;
  }
}

TEST(BoxIconTest, EdgesAreBlendedAndSizesScale) {
  const std::vector<std::uint32_t> pixels = BoxIconPixels(BoxIcon::kError, 32, 0xFFFFFF);
  // Along the disc's rim the red mixes with the background, in neither colour.
  bool blended = false;
  for (int i = 0; i < 32; ++i) {
    // The disc's radius of 0.47 meets the diagonal at about 0.168, or 5.4 pixels of 32, so pixel 5
    // holds samples from both sides of the rim.
    const std::uint32_t p = pixels[i * 32 + i];  // the diagonal crosses the rim twice
    if (p != 0xFFFFFF && p != 0xC42B1C) blended = true;
  }
  EXPECT_TRUE(blended);
  EXPECT_EQ(BoxIconPixels(BoxIcon::kError, 48, 0).size(), 48u * 48u);
  EXPECT_TRUE(BoxIconPixels(BoxIcon::kError, 0, 0).empty());
}

}  // namespace
}  // namespace vls::platform
