/*
 * Checks the surface's byte order, clipping, self-copy, gradient and blending on images a few
 * pixels in size, where each expected value can be worked out by hand. Picture turns pixels into
 * letters for the fill and copy tests; the others compare bytes, since their results are mixed
 * colours or need the fourth byte.
 */
#include "agent/internal/platform/linux/ui/surface.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::platform {
namespace {

// The surface as rows of letters, one a pixel: '.' black, 'r' red, 'b' blue; '?' otherwise.
std::vector<std::string> Picture(const Surface& s) {
  std::vector<std::string> rows;
  for (int y = 0; y < s.Height(); ++y) {
    std::string row;
    for (int x = 0; x < s.Width(); ++x) {
      const std::uint8_t* p = s.Row(y) + x * 4;
      // The X byte goes into the top bits, so a pixel whose X is not 0 shows as '?' even when its
      // colour is right.
      const std::uint32_t bgrx = p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
      row += bgrx == 0 ? '.' : bgrx == 0x00FF0000 ? 'r' : bgrx == 0x000000FF ? 'b' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

constexpr std::uint32_t kRed = 0x0000FF;  // COLORREF
constexpr std::uint32_t kBlue = 0xFF0000;

TEST(SurfaceTest, FillWritesBgrxWithinTheClipAndTheEdges) {
  Surface s(6, 4);
  const std::vector<WinRect> clip = {{0, 0, 6, 4}};
  // Only the 2 x 2 corner lies on the surface; the negative part is cut off.
  s.Fill({-3, -3, 2, 2}, kRed, clip);
  EXPECT_EQ(s.Bytes()[0], 0x00);
  EXPECT_EQ(s.Bytes()[1], 0x00);
  EXPECT_EQ(s.Bytes()[2], 0xFF);
  EXPECT_EQ(s.Bytes()[3], 0x00);
  // The first rectangle opens column 3 in all rows, the second column 5 in rows 1 and 2, its right
  // side being cut at the edge. The red corner lies outside both and stays.
  const std::vector<WinRect> two = {{3, 0, 4, 4}, {5, 1, 9, 3}};
  s.Fill({0, 0, 6, 4}, kBlue, two);
  EXPECT_EQ(Picture(s), (std::vector<std::string>{"rr.b..", "rr.b.b", "...b.b", "...b.."}));
}

TEST(SurfaceTest, CopyMovesPixelsOntoItselfAndSkipsWhatTheSourceLacks) {
  Surface s(5, 1);
  const std::vector<WinRect> all = {{0, 0, 5, 1}};
  s.Fill({0, 0, 1, 1}, kRed, all);
  s.Fill({1, 0, 2, 1}, kBlue, all);
  // The row was "rb...". Blue has to be read before red is written over it, or it would not reach
  // column 2.
  s.Copy(s.AsSource(), 0, 0, {1, 0, 5, 1}, all);  // overlapping, to the right
  EXPECT_EQ(Picture(s), (std::vector<std::string>{"rrb.."}));
  Surface d(4, 2);
  // Puts a black pixel from the new surface over the first one, leaving s as ".rb..".
  s.Copy(d.AsSource(), 0, 0, {0, 0, 1, 1}, all);
  // Only columns 3 and 4 of s exist from there on, both black, and s has no second row, so d stays
  // black.
  d.Copy(s.AsSource(), 3, 0, {0, 0, 4, 2}, std::vector<WinRect>{{0, 0, 4, 2}});
  EXPECT_EQ(Picture(d), (std::vector<std::string>{"....", "...."}));
  // Source row 0 lands on row 1, and columns 1 to 3 keep their places.
  d.Copy(s.AsSource(), 1, 0, {1, 1, 4, 2}, std::vector<WinRect>{{0, 0, 4, 2}});
  EXPECT_EQ(Picture(d), (std::vector<std::string>{"....", ".rb."}));
}

TEST(SurfaceTest, CopyClearsTheFourthByte) {
  const std::uint8_t bits[8] = {1, 2, 3, 0xFF, 4, 5, 6, 0x80};
  Surface s(2, 1);
  s.Copy({bits, 8, 2, 1}, 0, 0, {0, 0, 2, 1}, std::vector<WinRect>{{0, 0, 2, 1}});
  EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST(SurfaceTest, GradientsRunFromTheFirstColourAcrossTheSpan) {
  const TriVertex from{.Red = 0xFF00, .Green = 0x1000, .Blue = 0};
  const TriVertex to{.Red = 0, .Green = 0x9000, .Blue = 0x4000};
  const std::vector<WinRect> all = {{0, 0, 8, 8}};
  for (const bool vertical : {false, true}) {
    Surface s(8, 8);
    // The rectangle covers a quarter of the surface, so the span has to come from it and not from
    // the clip.
    s.FillGradient({0, 0, 4, 4}, from, to, vertical, all);
    for (int i = 0; i < 4; ++i) {
      // Walks along the gradient at a fixed position 2 across it. At i = 1 red is 0xBF and green
      // 0x30.
      const std::uint8_t* p = vertical ? s.Row(i) + 2 * 4 : s.Row(2) + i * 4;
      // (from × (4 - i) + to × i) / 4 of each 16-bit channel, then its high byte.
      EXPECT_EQ(p[2], (0xFF00 * (4 - i) / 4) >> 8) << vertical << i;
      EXPECT_EQ(p[1], ((0x1000 * (4 - i) + 0x9000 * i) / 4) >> 8) << vertical << i;
      EXPECT_EQ(p[0], (0x4000 * i / 4) >> 8) << vertical << i;
    }
    EXPECT_EQ(s.Row(0)[2], 0xFF);
    EXPECT_EQ(s.Row(4)[0 + 2], 0x00) << "below the rectangle";
  }
}

TEST(SurfaceTest, BlendMixesTheColourByCoverage) {
  Surface s(3, 1);
  const std::vector<WinRect> all = {{0, 0, 3, 1}};
  s.Fill({0, 0, 3, 1}, 0xFFFFFF, all);
  const std::uint8_t mask[3] = {0, 255, 128};
  s.Blend(mask, 3, 3, 1, 0, 0, 0x000000, all);
  // Coverage 0 keeps white, 255 gives black and 128 gives 127.
  EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 0, 0, 127, 127, 127, 0}));
  // That column has coverage 0, so the pixel keeps its 127.
  s.Blend(mask, 3, 3, 1, 2, 0, 0x000000, all);  // only its first column lands
  EXPECT_EQ(s.Bytes()[8], 127);
}

}  // namespace
}  // namespace vls::platform
