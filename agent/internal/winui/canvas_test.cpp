/*
 * Checks the canvas, its colours, paints and image scaling by drawing on small in-memory bitmaps
 * and comparing the resulting pixels with worked values. Most cases start from a canvas filled by
 * Filled, draw one shape, and read a row back through Row or single pixels through At. Expected
 * values come from a signed distance d to the outline, negative inside, turned into a coverage and
 * blended over the background. Reference repeats that arithmetic pixel by pixel, so the rounded
 * shapes can be compared byte for byte. Later cases feed in NaN, infinite and huge numbers and
 * expect an unchanged canvas.
 */
#include "agent/internal/winui/canvas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "agent/internal/winui/canvas_for_tests.hpp"

namespace vls::winui {
namespace {

// Hex sets alpha to 255, so comparing a pixel with one of these also checks the canvas's alpha
// byte.
constexpr Color kBlack = Hex(0x000000);
constexpr Color kWhite = Hex(0xFFFFFF);
constexpr Color kRed = Hex(0xFF0000);

// The grey values of row y, one per column.
std::vector<int> Row(const Canvas& c, int y) {
  // Reads the red channel alone, which stands for the whole pixel as long as the test draws greys
  // on grey.
  std::vector<int> out;
  for (int x = 0; x < c.W(); ++x) out.push_back(At(c, x, y).R);
  return out;
}

// Columns from..to (inclusive) at v, the others 0.
std::vector<int> Band(int width, int from, int to, int v = 255) {
  // With from > to the loop does not run and the row is all zeros, which the tables use for
  // "nothing drawn". Both ends must otherwise lie inside width, since out[x] is not range-checked.
  std::vector<int> out(width, 0);
  for (int x = from; x <= to; ++x) out[x] = v;
  return out;
}

bool AllAlpha255(const Canvas& c) {
  // Pixels are four bytes with alpha last, so the walk starts at byte 3 and steps by 4.
  for (std::size_t i = 3; i < c.Pix().size(); i += 4) {
    if (c.Pix()[i] != 255) return false;
  }
  return true;
}

// The top byte of Hex's argument is ignored, so 0xFF123456 and 0x123456 give the same opaque
// colour. COLORREF puts red in the lowest byte and drops alpha: 12 34 56 becomes 0x563412.
TEST(ColorTest, HexAndColorref) {
  EXPECT_EQ(Hex(0x123456), (Color{0x12, 0x34, 0x56, 255}));
  EXPECT_EQ(Hex(0xFF123456), (Color{0x12, 0x34, 0x56, 255}));
  EXPECT_EQ((Color{0x12, 0x34, 0x56, 7}).COLORREF(), 0x563412u);
}

TEST(RectTest, ContainsIsHalfOpenOnTheRightAndBottom) {
  // The rectangle spans [10, 15) by [20, 24): 14.999 is inside and 15 is not, so adjoining
  // rectangles share no point. Inset moves each side by its argument, so Inset(1) takes 2 off both
  // sizes and a negative value grows the rectangle.
  const Rect r{10, 20, 5, 4};
  struct Case {
    double x, y;
    bool in;
  } cases[] = {{10, 20, true},     {14.999, 23.999, true}, {15, 22, false},   {12, 24, false},
               {9.999, 22, false}, {12, 19.999, false},    {12.5, 21.5, true}};
  for (const Case& c : cases) EXPECT_EQ(r.Contains(c.x, c.y), c.in) << c.x << "," << c.y;
  EXPECT_EQ(r.Inset(1), (Rect{11, 21, 3, 2}));
  EXPECT_EQ(r.Inset(-2), (Rect{8, 18, 9, 8}));
  EXPECT_EQ(r.Offset(1.5, -2), (Rect{11.5, 18, 5, 4}));
}

TEST(CanvasTest, NewCanvasIsZeroBytesAndFillKeepsAlpha255) {
  Canvas c = NewCanvas(3, 2);
  ASSERT_EQ(c.W(), 3);
  ASSERT_EQ(c.H(), 2);
  EXPECT_EQ(c.Pix().size(), 24u);
  // A new canvas has alpha 0 as well, so tests of the alpha rule must call Fill before they draw.
  for (std::uint8_t b : c.Pix()) EXPECT_EQ(b, 0);
  EXPECT_FALSE(c.clip());

  c.Fill(Color{10, 20, 30, 0});  // the colour's alpha does not matter
  for (std::size_t i = 0; i < c.Pix().size(); i += 4) {
    EXPECT_EQ(c.Pix()[i], 30);  // blue first
    EXPECT_EQ(c.Pix()[i + 1], 20);
    EXPECT_EQ(c.Pix()[i + 2], 10);
    EXPECT_EQ(c.Pix()[i + 3], 255);
  }
  EXPECT_EQ(NewCanvas(0, 5).Pix().size(), 0u);
  // One bad dimension empties the canvas in both directions: the width reads 0 although 4 was
  // asked for.
  EXPECT_EQ(NewCanvas(4, -1).W(), 0);
}

// FillRectFn does no anti-aliasing: a column is painted in full or not at all. With x = 10.6 and w
// = 10 the span is [10.6, 20.6), so centre 10.5 is out and 20.5 is in, giving columns 11 to 20. A
// rectangle narrower than a pixel may fall between two centres and paint nothing.
TEST(FillRectFnTest, ColumnsCoveredAreThoseWhoseCentreTheRectContains) {
  struct Case {
    double x, w;
    int from, to;  // columns filled, inclusive; from > to for none
  } cases[] = {
      {10.0, 10, 10, 19},                           // centres 10.5 .. 19.5 in [10, 20)
      {10.5, 10, 10, 19},                           // centres 10.5 .. 19.5 in [10.5, 20.5)
      {10.6, 10, 11, 20},    {10.25, 0.25, 10, 9},  // [10.25, 10.5): no centre
      {10.25, 0.26, 10, 10}, {-5, 8, 0, 2},         // partly outside
      {38, 10, 38, 39},      {45, 10, 1, 0},        // wholly outside
  };
  for (const Case& k : cases) {
    Canvas c = Filled(40, 1, kBlack);
    c.FillRectFn({k.x, 0, k.w, 1}, solid(kWhite));
    EXPECT_EQ(Row(c, 0), Band(40, k.from, k.to)) << "x " << k.x << " w " << k.w;
  }
}

TEST(FillRectFnTest, PaintIsCalledOncePerCoveredPixelAtItsCentre) {
  Canvas c = Filled(10, 10, kBlack);
  std::vector<std::pair<double, double>> calls;
  c.FillRectFn({2, 3, 2, 1}, Paint([&](double x, double y) {
                 calls.emplace_back(x, y);
                 return kWhite;
               }));
  EXPECT_EQ(calls, (std::vector<std::pair<double, double>>{{2.5, 3.5}, {3.5, 3.5}}));

  calls.clear();
  // The 3 x 3 rounded rectangle with radius 0 has neighbours whose centres lie 0.5 outside the
  // outline. Their coverage is exactly 0, and the paint must not be called for them.
  c.FillRoundRectFn({2, 2, 3, 3}, 0, Paint([&](double x, double y) {
                      calls.emplace_back(x, y);
                      return kWhite;
                    }));
  EXPECT_EQ(calls.size(), 9u);  // the pixels around have coverage 0
}

TEST(BlendTest, ColourAlphaMixesAndCanvasAlphaStays255) {
  struct Case {
    Color colour;
    Color below;
    Color want;
  } cases[] = {
      {Color{255, 255, 255, 0}, Gray(100), Gray(100)},    // A = 0 draws nothing
      {Color{255, 255, 255, 128}, kBlack, Gray(128)},     // 255 x 128/255 + 0.5
      {Color{200, 200, 200, 128}, Gray(100), Gray(150)},  // 100 + 100 x 128/255 + 0.5
      {Color{10, 20, 30, 255}, Gray(200), Color{10, 20, 30, 255}},
  };
  // The blended value gets 0.5 added and is then cut to an integer: 100 + 100 x 128/255 + 0.5 =
  // 150.7 gives 150. The alpha check matters most for the colours with A below 255, which must not
  // leak into the canvas's own alpha.
  for (const Case& k : cases) {
    Canvas c = Filled(4, 4, k.below);
    c.FillRectFn({0, 0, 4, 4}, solid(k.colour));
    EXPECT_EQ(At(c, 2, 2), k.want);
    EXPECT_TRUE(AllAlpha255(c));
  }
}

TEST(ClipTest, PixelsWhoseCentreIsOutsideTheClipKeepTheirValue) {
  struct Case {
    Rect clip;
    int from, to;
  } cases[] = {
      {{5, 0, 10, 1}, 5, 14},   {{5.5, 0, 10, 1}, 5, 14},  // centre 5.5 is in, 15.5 is not
      {{5.6, 0, 10, 1}, 6, 15}, {{-10, 0, 15, 1}, 0, 4},
      {{0, 1, 40, 1}, 1, 0},  // a clip below the row
  };
  for (const Case& k : cases) {
    Canvas c = Filled(40, 1, kBlack);
    c.SetClip(k.clip);
    // Each of the three shapes would cover the whole row without a clip, so a single one that
    // ignored it would turn columns outside the band white.
    c.FillRoundRect(kWhite, {-20, -20, 80, 40}, 0);
    c.FillCircle(kWhite, 20, 0.5, 30);
    c.StrokeLine(kWhite, 0, 0.5, 40, 0.5, 4);
    EXPECT_EQ(Row(c, 0), Band(40, k.from, k.to)) << k.clip.X;
  }
  Canvas c = Filled(40, 1, kBlack);
  c.SetClip(Rect{0, 0, 1, 1});
  // The earlier clip would let column 0 alone through; a full white row shows that nullopt removes
  // it.
  c.SetClip(std::nullopt);
  c.FillRectFn({0, 0, 40, 1}, solid(kWhite));
  EXPECT_EQ(Row(c, 0), Band(40, 0, 39));
}

// Coverage is 0.5 - d limited to 0..1, so it falls from 1 to 0 across one pixel. With the edge at
// 10.25, centre 10.5 has d = -0.25 and coverage 0.75; 0.75 x 255 + 0.5 = 191.75 is stored as 191.
TEST(FillRoundRectTest, AntiAliasingBandIsOnePixelCentredOnTheOutline) {
  struct Case {
    double x;
    std::vector<int> row;  // columns 8 to 12
  } cases[] = {
      {10.0, {0, 0, 255, 255, 255}},   // centre 9.5 at d = 0.5: coverage 0
      {10.5, {0, 0, 128, 255, 255}},   // centre 10.5 on the outline: coverage 0.5
      {10.25, {0, 0, 191, 255, 255}},  // d = -0.25: coverage 0.75
      {9.75, {0, 64, 255, 255, 255}},  // centre 9.5 at d = 0.25: coverage 0.25
  };
  for (const Case& k : cases) {
    Canvas c = Filled(40, 40, kBlack);
    c.FillRoundRect(kWhite, {k.x, 10, 20, 20}, 0);
    // Row 20 passes through the middle of the shape, far from its top and bottom, so the left edge
    // alone decides d in these columns.
    std::vector<int> row = Row(c, 20);
    EXPECT_EQ(std::vector<int>(row.begin() + 8, row.begin() + 13), k.row) << k.x;
    EXPECT_TRUE(AllAlpha255(c));
  }
}

TEST(FillRoundRectTest, RadiusIsCappedAtHalfTheShorterSide) {
  Canvas capsule = Filled(50, 20, kBlack);
  // The cap is half of the shorter side, 10 / 2 = 5, so asking for 100 must give the same bytes as
  // asking for 5. The corner pixel's centre (2.5, 2.5) is 6.36 from the cap centre (7, 7), which
  // puts it 1.36 outside and leaves it black.
  capsule.FillRoundRect(kWhite, {2, 2, 40, 10}, 100);
  Canvas half = Filled(50, 20, kBlack);
  half.FillRoundRect(kWhite, {2, 2, 40, 10}, 5);
  EXPECT_EQ(capsule.Pix().size(), half.Pix().size());
  EXPECT_TRUE(std::equal(capsule.Pix().begin(), capsule.Pix().end(), half.Pix().begin()));
  EXPECT_EQ(At(capsule, 2, 2).R, 0);     // the corner is cut
  EXPECT_EQ(At(capsule, 22, 2).R, 255);  // the straight top edge is full
  EXPECT_EQ(At(capsule, 7, 7).R, 255);   // centre of the left cap
}

// The coverage rules of the rounded-rectangle shapes evaluated plainly at every pixel of the
// canvas, with the blend rule: what the rasteriser's interior spans must reproduce exactly.
enum class Shape { kFill, kStroke, kShadow };

// Computes the expected bytes by the slow route: every pixel gets its distance d, a coverage k for
// the shape, and a blend over the bytes already in c. The parameter w is the stroke width for
// kStroke and the blur for kShadow; kFill does not use it. For kShadow it must not be 0, since t
// divides by 2w.
std::vector<std::uint8_t> Reference(const Canvas& c, Shape shape, Color col, const Rect& b,
                                    double radius, double w) {
  const double r = std::min(radius, 0.5 * std::min(b.W, b.H));
  std::vector<std::uint8_t> pix(c.Pix().begin(), c.Pix().end());
  for (int y = 0; y < c.H(); ++y) {
    for (int x = 0; x < c.W(); ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // qx and qy tell how far the centre lies beyond the rectangle shrunk by r, per axis and
      // using symmetry about the middle. Where both are positive the nearest outline is a corner
      // arc and hypot applies; elsewhere the larger one decides. Subtracting r then moves the zero
      // line out to the real edge.
      const double qx = std::abs(px - (b.X + 0.5 * b.W)) - (0.5 * b.W - r);
      const double qy = std::abs(py - (b.Y + 0.5 * b.H)) - (0.5 * b.H - r);
      const double d =
          std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
      auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
      double k = 0;
      if (shape == Shape::kFill) k = clamp01(0.5 - d);
      // The stroke is the fill multiplied by a second ramp that starts w further in. With w = 1, d
      // = -0.5 gives 1 x 1 and d = -1.5 gives 1 x 0, so one pixel is painted.
      if (shape == Shape::kStroke) k = clamp01(0.5 - d) * clamp01(d + 0.5 + w);
      if (shape == Shape::kShadow) {
        // t runs from 0 at d = -w to 1 at d = w, and the smoothstep turns it into a soft fall. On
        // the outline t is 0.5 and k is 1 - 0.25 x 2 = 0.5.
        const double t = clamp01((d + w) / (2 * w));
        k = 1 - t * t * (3 - 2 * t);
      }
      const double a = k * col.A / 255;
      if (a <= 0) continue;
      std::uint8_t* p = &pix[(y * c.W() + x) * 4];
      // Canvas bytes are in blue, green, red order. The fourth byte is not written, so the result
      // keeps the background's alpha.
      p[0] = static_cast<std::uint8_t>(col.B * a + p[0] * (1 - a) + 0.5);
      p[1] = static_cast<std::uint8_t>(col.G * a + p[1] * (1 - a) + 0.5);
      p[2] = static_cast<std::uint8_t>(col.R * a + p[2] * (1 - a) + 0.5);
    }
  }
  return pix;
}

bool Same(const Canvas& c, const std::vector<std::uint8_t>& pix) {
  // The form of std::equal with both ends also returns false when the sizes differ, instead of
  // reading past the shorter buffer.
  return std::equal(c.Pix().begin(), c.Pix().end(), pix.begin(), pix.end());
}

TEST(RoundRectShapesTest, MatchTheirCoverageRuleAtEveryPixel) {
  // The rectangles cover fractional edges, an outline running through pixel centres, one that
  // leaves the canvas on the left and bottom, and one narrower than a pixel. Together with sharp,
  // ordinary and capped radii and a translucent colour, they reach the places where a shortcut for
  // the interior could differ from the rule.
  const Rect rects[] = {
      {3.3, 4.7, 41.9, 27.2}, {0.5, 0.5, 50, 30}, {-7.1, 5, 30, 40.3}, {10, 10, 0.6, 25}};
  for (Shape shape : {Shape::kFill, Shape::kStroke, Shape::kShadow}) {
    for (const Rect& r : rects) {
      for (double radius : {0.0, 3.7, 9.0, 100.0}) {
        for (Color col : {Color{200, 40, 90, 255}, Color{200, 40, 90, 77}}) {
          const double w = shape == Shape::kShadow ? 4.5 : 1.5;
          Canvas drawn = Filled(48, 36, Gray(30));
          if (shape == Shape::kFill) drawn.FillRoundRect(col, r, radius);
          if (shape == Shape::kStroke) drawn.StrokeRoundRect(col, r, radius, w);
          if (shape == Shape::kShadow) drawn.Shadow(col, r, radius, w);
          const std::vector<std::uint8_t> want =
              Reference(Filled(48, 36, Gray(30)), shape, col, r, radius, w);
          ASSERT_TRUE(Same(drawn, want))
              << int(shape) << " x " << r.X << " r " << radius << " a " << int{col.A};
        }
      }
    }
  }
  // A constant paint must give the same bytes as the rule for a plain colour, so the paint variant
  // is held to the same coverage.
  Canvas fn = Filled(48, 36, Gray(30));
  fn.FillRoundRectFn({3.3, 4.7, 41.9, 27.2}, 9, solid(Color{200, 40, 90, 77}));
  EXPECT_TRUE(Same(fn, Reference(Filled(48, 36, Gray(30)), Shape::kFill, Color{200, 40, 90, 77},
                                 {3.3, 4.7, 41.9, 27.2}, 9, 0)));
}

TEST(StrokeRoundRectTest, StrokeLiesInsideTheOutline) {
  struct Case {
    double x, w;
    std::vector<int> row;  // columns 8 to 14
  } cases[] = {
      {10, 1, {0, 0, 255, 0, 0, 0, 0}},  // interior untouched beyond 1.5 from the edge
      {10, 2, {0, 0, 255, 255, 0, 0, 0}},
      {10.5, 1, {0, 0, 128, 128, 0, 0, 0}},  // outer edge d in [-0.5, 0.5], inner [-1.5, -0.5]
      {10, 0, {0, 0, 0, 0, 0, 0, 0}},        // no width: nothing on an aligned edge
  };
  for (const Case& k : cases) {
    Canvas c = Filled(40, 40, kBlack);
    c.StrokeRoundRect(kWhite, {k.x, 10, 20, 20}, 0, k.w);
    std::vector<int> row = Row(c, 20);
    EXPECT_EQ(std::vector<int>(row.begin() + 8, row.begin() + 15), k.row) << k.x << " " << k.w;
  }
  // A 1-pixel stroke of a rounded rectangle leaves everything 1.5 pixels inside untouched.
  Canvas c = Filled(60, 60, kBlack);
  c.StrokeRoundRect(kWhite, {10, 10, 40, 30}, 8, 1);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      // The corner arcs of radius 8 end at x = 18 and begin again at 42, so columns 20 to 39 see
      // straight edges, where the inset rectangle is the exact inner limit.
      const Rect inner = Rect{10, 10, 40, 30}.Inset(1.5);
      // Far from the corners the inner area is the inset rectangle.
      if (inner.Contains(x + 0.5, y + 0.5) && x > 19 && x < 40) {
        ASSERT_EQ(At(c, x, y).R, 0) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(At(c, 30, 10).R, 255);
  EXPECT_EQ(At(c, 30, 39).R, 255);
}

TEST(ShadowTest, SmoothstepFromMinusBlurToPlusBlur) {
  // Outline at x = 10.5; pixel centres x + 0.5 sit at d = 10 - x.
  struct Case {
    int x;
    int want;
  } cases[] = {{5, 0}, {6, 0}, {8, 40}, {10, 128}, {12, 215}, {14, 255}, {20, 255}};
  Canvas c = Filled(60, 60, kBlack);
  // With blur 4, column 8 has d = 2 and t = (2 + 4) / 8 = 0.75, so k = 1 - 0.5625 x 1.5 = 0.156
  // and the pixel is 40. The curve is symmetric: column 12 has 1 - 0.156, which gives 215.
  c.Shadow(kWhite, {10.5, 10.5, 40, 40}, 0, 4);
  for (const Case& k : cases) EXPECT_EQ(At(c, k.x, 30).R, k.want) << k.x;
}

// With no blur there is no ramp: inside is full, outside is empty and a centre exactly on the
// outline gets half. The edge at 10.25 shows the difference from FillRoundRect, with 255 where the
// fill gives 191. A negative blur counts as 0.
TEST(ShadowTest, ZeroBlurDrawsTheHardEdge) {
  struct Case {
    double x;
    std::vector<int> row;  // columns 8 to 12
  } cases[] = {
      {10, {0, 0, 255, 255, 255}}, {10.5, {0, 0, 128, 255, 255}}, {10.25, {0, 0, 255, 255, 255}}};
  for (const Case& k : cases) {
    for (double blur : {0.0, -3.0}) {
      Canvas c = Filled(40, 40, kBlack);
      c.Shadow(kWhite, {k.x, 10, 20, 20}, 0, blur);
      std::vector<int> row = Row(c, 20);
      EXPECT_EQ(std::vector<int>(row.begin() + 8, row.begin() + 13), k.row) << k.x;
    }
  }
}

TEST(RoundShapesTest, GlowCircleAndSegment) {
  struct Case {
    std::string name;
    std::function<void(Canvas&)> draw;
    std::vector<int> row;  // row 20, columns 18 to 32
  } cases[] = {
      // (1 - dist / 10)²: 1 at the centre, 0.25 at 5, 0 at 10.
      {"glow",
       [](Canvas& c) { c.Glow(kWhite, 20.5, 20.5, 10); },
       {163, 207, 255, 207, 163, 125, 92, 64, 41, 23, 10, 3, 0, 0, 0}},
      // clamp01(5 - dist + 0.5): full to 4, half at 5.
      {"circle",
       [](Canvas& c) { c.FillCircle(kWhite, 20.5, 20.5, 5); },
       {255, 255, 255, 255, 255, 255, 255, 128, 0, 0, 0, 0, 0, 0, 0}},
      // Width 2 along the row from 20.5 to 28.5; round end: half coverage 1 past the end.
      {"segment",
       [](Canvas& c) { c.StrokeLine(kWhite, 20.5, 20.5, 28.5, 20.5, 2); },
       {0, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255, 128, 0, 0, 0}},
  };
  // Row 20 has its centres at y = 20.5, level with the shapes, so the distance is purely
  // horizontal. Column 18 is 2 from the glow's centre: 0.8² x 255 + 0.5 = 163.7, stored as 163.
  for (const Case& k : cases) {
    Canvas c = Filled(60, 40, kBlack);
    k.draw(c);
    std::vector<int> row = Row(c, 20);
    EXPECT_EQ(std::vector<int>(row.begin() + 18, row.begin() + 33), k.row) << k.name;
  }
  Canvas c = Filled(40, 40, kBlack);
  c.StrokeLine(kWhite, 20.5, 20.5, 28.5, 20.5, 2);
  EXPECT_EQ(At(c, 24, 21).R, 128);  // 1 from the axis: w/2 - 1 + 0.5
  EXPECT_EQ(At(c, 24, 22).R, 0);
}

TEST(RoundShapesTest, CheckIsTwoSegments) {
  Canvas check = Filled(40, 40, kBlack);
  check.Check(kWhite, 20, 20, 20, 2);
  Canvas lines = Filled(40, 40, kBlack);
  // With centre (20, 20) and size 20 the points are (14, 20.4), (18.4, 24.8) and (26.4, 15.6). The
  // strokes overlap at the shared middle point and are blended one after the other, so the
  // comparison also fixes how that joint looks.
  lines.StrokeLine(kWhite, 20 - 0.30 * 20, 20 + 0.02 * 20, 20 - 0.08 * 20, 20 + 0.24 * 20, 2);
  lines.StrokeLine(kWhite, 20 - 0.08 * 20, 20 + 0.24 * 20, 20 + 0.32 * 20, 20 - 0.22 * 20, 2);
  EXPECT_TRUE(std::equal(check.Pix().begin(), check.Pix().end(), lines.Pix().begin()));
  EXPECT_EQ(At(check, 18, 24).R, 255);  // at the bottom of the check (18.4, 24.8)
}

TEST(DrawImageTest, DrawsOpaqueColourWithAlphaAsCoverage) {
  Image img{2,
            2,
            {200, 100, 50, 255, /**/ 255, 255, 255, 128,
             /**/ 9, 9, 9, 0, /**/ 255, 0, 0, 255}};
  Canvas c = Filled(4, 4, kBlack);
  // Image pixels are red, green, blue, alpha with the colour not multiplied by alpha, while the
  // canvas stores blue first. The white pixel with alpha 128 therefore lands as grey 128 on black.
  c.DrawImage(img, 1, 1);
  EXPECT_EQ(At(c, 1, 1), (Color{200, 100, 50, 255}));
  EXPECT_EQ(At(c, 2, 1), Gray(128));
  EXPECT_EQ(At(c, 1, 2), kBlack);  // alpha 0 is skipped
  EXPECT_EQ(At(c, 2, 2), kRed);
  EXPECT_EQ(At(c, 0, 0), kBlack);

  Canvas edge = Filled(2, 2, kBlack);
  // An offset of -1 puts source pixel (1, 1) at canvas (0, 0), so clipping must skip into the
  // source and not shift the picture.
  edge.DrawImage(img, -1, -1);  // only the bottom-right pixel lands
  EXPECT_EQ(At(edge, 0, 0), kRed);
  EXPECT_EQ(At(edge, 1, 0), kBlack);
  edge.SetClip(Rect{1, 1, 1, 1});
  edge.DrawImage(img, 0, 0);
  EXPECT_EQ(At(edge, 0, 0), kRed);  // outside the clip: unchanged
  EXPECT_EQ(At(edge, 1, 1), kRed);
  // Adding a pixel index to the largest int would not fit in an int, so these offsets test the
  // clipping arithmetic at its limits.
  edge.DrawImage(img, std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
  EXPECT_TRUE(AllAlpha255(edge));
}

TEST(MixTest, ChannelsRoundHalfAwayFromZeroAndTIsLimited) {
  const Color a{0, 100, 255, 0}, b{255, 101, 0, 255};
  struct Case {
    double t;
    Color want;
  } cases[] = {
      {-1, a},
      {2, b},
      {0.5, Color{128, 101, 128, 128}},  // 127.5 and 100.5 round up, 127.5 down from 255 too
      {0.25, Color{64, 100, 191, 64}},
      {std::nan(""), a},
  };
  // At t = 0.25 the channels are 63.75, 100.25, 191.25 and 63.75, which round to 64, 100, 191 and
  // 64. Alpha is mixed like the colours, and NaN gives the first colour.
  for (const Case& k : cases) EXPECT_EQ(Mix(a, b, k.t), k.want) << k.t;
}

TEST(LinearTest, ProjectsOnTheAxisAndClampsBeyondTheEnds) {
  const Paint p = Linear(10, 0, 20, 0, kBlack, kWhite);
  EXPECT_EQ(p(0, 5), kBlack);
  EXPECT_EQ(p(15, 99), Gray(128));
  EXPECT_EQ(p(12.5, -4), Gray(64));
  EXPECT_EQ(p(30, 0), kWhite);

  // Equal end points leave an axis of length 0 with no direction to project on; the first colour
  // is then used everywhere.
  const Paint same = Linear(3, 4, 3, 4, kRed, kWhite);
  for (double x : {-100.0, 3.0, 50.0}) EXPECT_EQ(same(x, x), kRed);

  const Paint diagonal = Linear(0, 0, 10, 10, kBlack, kWhite);
  // The projection of (10, 0) on the axis (10, 10) is 100 / 200 = 0.5, although the point is off
  // the line itself.
  EXPECT_EQ(diagonal(10, 0), Gray(128));  // halfway along the axis
  EXPECT_EQ(solid(kRed)(1e9, -1e9), kRed);
}

// Several of these shapes would cover the canvas if taken at face value, so being finite is not
// enough to be drawn. An infinite radius also draws nothing, unlike the large finite radius that
// is capped.
TEST(RobustnessTest, NonFiniteOrHugeArgumentsDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::function<void(Canvas&)> draw;
  } cases[] = {
      {"rect nan",
       [&](Canvas& c) {
         c.FillRectFn({nan, 0, 10, 10}, solid(kWhite));
       }},
      {"rect inf",
       [&](Canvas& c) {
         c.FillRectFn({0, 0, inf, 10}, solid(kWhite));
       }},
      {"rect huge",
       [&](Canvas& c) {
         c.FillRectFn({-1e300, -1e300, 2e300, 2e300}, solid(kWhite));
       }},
      {"rect huge int",
       [&](Canvas& c) {
         c.FillRectFn({0, 0, 3e9, 3e9}, solid(kWhite));
       }},
      {"linear nan",
       [&](Canvas& c) {
         // Both colours are white, so falling back to either end of the gradient would show; the
         // paint has to yield something that draws nothing.
         c.FillRectFn({0, 0, 8, 8}, Linear(nan, 0, 1, 1, kWhite, kWhite));
       }},
      {"empty paint",
       [&](Canvas& c) {
         c.FillRectFn({0, 0, 8, 8}, Paint(Paint::Function()));
       }},
      {"round radius nan",
       [&](Canvas& c) {
         c.FillRoundRect(kWhite, {0, 0, 8, 8}, nan);
       }},
      {"round radius inf",
       [&](Canvas& c) {
         c.FillRoundRect(kWhite, {0, 0, 8, 8}, inf);
       }},
      {"round negative w",
       [&](Canvas& c) {
         c.FillRoundRect(kWhite, {4, 4, -1, 8}, 0);
       }},
      {"round fn y inf",
       [&](Canvas& c) {
         c.FillRoundRectFn({0, -inf, 8, 8}, 0, solid(kWhite));
       }},
      {"stroke w nan",
       [&](Canvas& c) {
         c.StrokeRoundRect(kWhite, {0, 0, 8, 8}, 1, nan);
       }},
      {"stroke huge",
       [&](Canvas& c) {
         c.StrokeRoundRect(kWhite, {-1e20, -1e20, 2e20, 2e20}, 1, 1);
       }},
      {"shadow blur inf",
       [&](Canvas& c) {
         c.Shadow(kWhite, {0, 0, 8, 8}, 1, inf);
       }},
      {"shadow blur huge",
       [&](Canvas& c) {
         c.Shadow(kWhite, {0, 0, 8, 8}, 1, 1e300);
       }},
      {"glow nan", [&](Canvas& c) { c.Glow(kWhite, 4, nan, 4); }},
      {"glow huge", [&](Canvas& c) { c.Glow(kWhite, 4, 4, 1e200); }},
      {"circle inf", [&](Canvas& c) { c.FillCircle(kWhite, 4, 4, inf); }},
      {"circle huge", [&](Canvas& c) { c.FillCircle(kWhite, 1e18, 4, 1e18); }},
      {"line nan", [&](Canvas& c) { c.StrokeLine(kWhite, 0, 0, nan, 8, 2); }},
      {"line huge", [&](Canvas& c) { c.StrokeLine(kWhite, -1e300, 0, 1e300, 8, 2); }},
      {"check inf", [&](Canvas& c) { c.Check(kWhite, 4, 4, inf, 1); }},
      {"clip nan",
       [&](Canvas& c) {
         // A clip with a NaN in it must shut out the drawing. Treating it as no clip would let the
         // white rectangle and circle through.
         c.SetClip(Rect{0, nan, 8, 8});
         c.FillRectFn({0, 0, 8, 8}, solid(kWhite));
         c.FillCircle(kWhite, 4, 4, 4);
       }},
      {"image short pixels",
       [&](Canvas& c) {
         // The image claims 4 x 4 pixels, 64 bytes, but holds 4. Drawing it pixel by pixel would
         // read past the buffer, so it has to be refused as a whole.
         c.DrawImage(Image{4, 4, {255, 255, 255, 255}}, 0, 0);
       }},
  };
  for (const Case& k : cases) {
    Canvas c = Filled(8, 8, kBlack);
    k.draw(c);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(At(c, x, y), kBlack) << k.name << " " << x << "," << y;
    }
  }
}

TEST(ScaleTest, ShrinkingTakesTheAreaPath) {
  // 1200 x 131 to 202 x 22: output column 100 covers source columns 594.06 .. 600, of which
  // 594 .. 596 are opaque red (weight 2.94 of 5.94) and the rest transparent. Bilinear would give
  // alpha 120.
  Image src{1200, 131, std::vector<std::uint8_t>(1200 * 131 * 4, 0)};
  for (int y = 0; y < 131; ++y) {
    for (int x = 0; x < 597; ++x) {
      std::uint8_t* p = &src.Pix[(y * 1200 + x) * 4];
      p[0] = 255;
      p[3] = 255;
    }
  }
  const Image out = Scale(src, 202, 22);
  ASSERT_EQ(out.W, 202);
  ASSERT_EQ(out.H, 22);
  ASSERT_EQ(out.Pix.size(), 202u * 22 * 4);
  // The source is the same in each row, so equal results in the first, middle and last rows show
  // that the vertical weights add up to 1. Column 99 ends at source 594.06, still inside the red;
  // column 101 starts at 600, beyond it.
  for (int y : {0, 10, 21}) {
    EXPECT_EQ(At(out, 0, y), kRed);
    EXPECT_EQ(At(out, 99, y), kRed);
    EXPECT_EQ(At(out, 100, y), (Color{255, 0, 0, 126}));
    EXPECT_EQ(At(out, 101, y), (Color{0, 0, 0, 0}));
    EXPECT_EQ(At(out, 201, y), (Color{0, 0, 0, 0}));
  }
}

TEST(ScaleTest, EnlargingTakesTheBilinearPath) {
  // A 1 x 1 image to 10 x 10 repeats the pixel, through premultiplication and back.
  const Image one = Scale(Image{1, 1, {10, 20, 30, 200}}, 10, 10);
  ASSERT_EQ(one.W, 10);
  ASSERT_EQ(one.H, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) ASSERT_EQ(At(one, x, y), (Color{10, 20, 30, 200}));
  }
  // Opaque red beside transparent black keeps its red: the transparent pixel adds no colour.
  const Image two = Scale(Image{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}}, 4, 1);
  // The output centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels, and the ends are
  // clamped. Red therefore weighs 1, 0.75, 0.25 and 0, which gives the alphas 255, 191, 64 and 0.
  const Color want[] = {{255, 0, 0, 255}, {255, 0, 0, 191}, {255, 0, 0, 64}, {0, 0, 0, 0}};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(At(two, x, 0), want[x]) << x;
}

TEST(ScaleTest, PremultipliedAreaKeepsTheColourOfOpaqueNeighbours) {
  // The average alpha is 127.5, rounded to 128. Averaging premultiplied colour and dividing by
  // alpha gives back red 255; averaging the plain channels would darken it to 128.
  const Image out = Scale(Image{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}}, 1, 1);
  EXPECT_EQ(At(out, 0, 0), (Color{255, 0, 0, 128}));
}

TEST(ScaleTest, EmptyAndTransparentCases) {
  Image clear{3, 2, std::vector<std::uint8_t>(24, 0)};
  // Undoing the premultiplication at alpha 0 has no colour to recover, so the result must be four
  // zero bytes on both the enlarging and the shrinking path.
  const Image up = Scale(clear, 7, 5);
  ASSERT_EQ(up.Pix.size(), 7u * 5 * 4);
  for (std::uint8_t b : up.Pix) ASSERT_EQ(b, 0);
  const Image down = Scale(clear, 1, 1);
  EXPECT_EQ(down.Pix, (std::vector<std::uint8_t>{0, 0, 0, 0}));

  EXPECT_EQ(Scale(clear, 0, 5), Image{});
  EXPECT_EQ(Scale(clear, 5, -1), Image{});
  EXPECT_EQ(Scale(clear, 100000, 100000), Image{});  // too large to make
  // A bad source differs from a bad target size: the image still has the requested 2 x 2 pixels,
  // 16 bytes, but they are transparent. A source with fewer bytes than its size needs, here 3
  // instead of 100, is treated the same way.
  const Image fromNothing = Scale(Image{}, 2, 2);
  EXPECT_EQ(fromNothing.W, 2);
  EXPECT_EQ(fromNothing.Pix, std::vector<std::uint8_t>(16, 0));
  const Image fromShort = Scale(Image{5, 5, {1, 2, 3}}, 2, 2);
  EXPECT_EQ(fromShort.Pix, std::vector<std::uint8_t>(16, 0));
}

TEST(CanvasTest, AlphaStays255WhateverIsDrawn) {
  Canvas c = Filled(64, 48, Gray(90));
  // Drawing with alpha below 255 is what would lower the canvas's alpha if the fourth byte were
  // blended too, so each call here uses a translucent colour, paint or image.
  const Color glass{255, 128, 0, 77};
  c.FillRectFn({3.3, 2.1, 20, 30}, Linear(0, 0, 64, 48, glass, Color{0, 0, 255, 3}));
  c.FillRoundRect(glass, {10, 10, 40, 20}, 6);
  c.StrokeRoundRect(glass, {12.5, 8.25, 30, 30}, 9, 2.5);
  c.Shadow(glass, {5, 5, 50, 30}, 12, 7);
  c.Glow(glass, 30, 20, 25);
  c.FillCircle(glass, 40, 30, 9);
  c.StrokeLine(glass, 0, 0, 64, 48, 3);
  c.Check(glass, 20, 20, 16, 2);
  c.DrawImage(Image{1, 1, {1, 2, 3, 40}}, 5, 5);
  EXPECT_TRUE(AllAlpha255(c));
}

}  // namespace
}  // namespace vls::winui
