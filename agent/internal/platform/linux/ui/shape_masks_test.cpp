#include "agent/internal/platform/linux/ui/shape_masks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/internal/platform/linux/ui/icon_images.hpp"

namespace vls::platform {
namespace {

// A mask as rows of '#' (in) and '.' (out).
std::string Drawing(const std::vector<std::uint8_t>& mask, int width) {
  std::string out;
  for (size_t i = 0; i < mask.size(); ++i) {
    out += mask[i] ? '#' : '.';
    if ((i + 1) % width == 0) out += '\n';
  }
  return out;
}

TEST(ShapeMasks, Shapes) {
  struct Case {
    int w, h, cw, ch;
    bool outline;
    std::string drawing;
  };
  const Case cases[] = {
      {4, 3, 0, 0, false, "####\n####\n####\n"},
      {5, 5, 5, 5, false, ".###.\n#####\n#####\n#####\n.###.\n"},  // the ellipse of the box
      {6, 4, 2, 2, false, "######\n######\n######\n######\n"},     // corners too small to cut
      {6, 4, 4, 4, false, ".####.\n######\n######\n.####.\n"},
      {4, 4, 0, 0, true, "####\n#..#\n#..#\n####\n"},
      {2, 2, 0, 0, true, "##\n##\n"},
      {0, 3, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    const auto mask =
        c.outline ? OutlineMask(c.w, c.h, c.cw, c.ch) : RoundRectMask(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(Drawing(mask, c.w), c.drawing) << c.w << "x" << c.h << " corners " << c.cw;
  }
}

TEST(IconImages, ScaledByAreaWithoutTransparentColour) {
  // 2 x 1: opaque red beside transparent green; averaged into one pixel of red at half alpha.
  const IconImage two{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}};
  const IconImage one = ScaleIcon(two, 1, 1);
  ASSERT_EQ(one.rgba.size(), 4u);
  EXPECT_EQ(one.rgba[0], 255);
  EXPECT_EQ(one.rgba[1], 0);
  EXPECT_EQ(one.rgba[3], 128);

  const Hicon icon = AddIconImage(two);
  ASSERT_TRUE(FindIconImage(icon).has_value());
  EXPECT_EQ(FindIconImage(icon)->width, 2);
  EXPECT_TRUE(RemoveIconImage(icon));
  EXPECT_FALSE(FindIconImage(icon).has_value());
  EXPECT_FALSE(RemoveIconImage(icon));
}

}  // namespace
}  // namespace vls::platform
