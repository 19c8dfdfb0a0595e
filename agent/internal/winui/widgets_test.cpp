#include "agent/internal/winui/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "agent/internal/winui/canvas_for_tests.hpp"
#include "agent/internal/winui/logos.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/palette_for_tests.hpp"

namespace vls::winui {
namespace {

TEST(PaletteTest, TwentySevenOpaqueColoursInOrderAndTheLiterals) {
  for (const PaletteCase& k : kPaletteCases) {
    EXPECT_EQ(k.colour.A, 255) << k.name;
    EXPECT_EQ(k.colour, Hex(k.value)) << k.name;
    EXPECT_EQ(k.colour.COLORREF(), (k.value >> 16) | (k.value & 0xFF00) | ((k.value & 0xFF) << 16))
        << k.name;
  }
}

TEST(AlertColorsTest, ErrorSuccessAndInfoForAnyOtherKind) {
  struct Case {
    int kind;
    AlertColorSet want;
  } cases[] = {
      {1, {DangerBg, DangerLine, Danger}}, {2, {SuccessBg, SuccessLine, Success}},
      {0, {InfoBg, InfoLine, AccentDark}}, {3, {InfoBg, InfoLine, AccentDark}},
      {7, {InfoBg, InfoLine, AccentDark}}, {-1, {InfoBg, InfoLine, AccentDark}},
  };
  for (const Case& k : cases) EXPECT_EQ(AlertColors(static_cast<AlertKind>(k.kind)), k.want);
}

bool SamePixels(const Canvas& a, const Canvas& b) {
  return std::equal(a.Pix().begin(), a.Pix().end(), b.Pix().begin(), b.Pix().end());
}

TEST(PaintHeaderTest, BandBarAndLogoWithinTheBandAndNoClipAfterwards) {
  struct Case {
    double s;
    int h;
    int bar;  // max(2, round(2s))
    int logoHeight, logoX, logoY;
  } cases[] = {
      {1, 64, 2, 22, 24, 16},
      {1.25, 80, 3, 28, 30, 20},  // 2.5 and 27.5 round away from zero
      {1.5, 96, 3, 33, 36, 24},
      {2, 128, 4, 44, 48, 32},
  };
  for (const Case& k : cases) {
    const int W = 560;
    Canvas c = Filled(W, k.h + 40, Background);
    c.SetClip(Rect{0, 0, 10, 10});  // a clip set before is gone afterwards
    PaintHeader(c, k.h, k.s);
    EXPECT_FALSE(c.clip()) << k.s;

    for (int y = k.h; y < c.H(); ++y) {
      for (int x = 0; x < W; ++x) ASSERT_EQ(At(c, x, y), Background) << x << "," << y;
    }
    // The bar is opaque: its rows hold exactly the left-to-right gradient.
    const Paint bar = Linear(0, 0, W, 0, BarStart, BarEnd);
    for (int y = k.h - k.bar; y < k.h; ++y) {
      for (int x = 0; x < W; ++x) ASSERT_EQ(At(c, x, y), bar(x + 0.5, 0)) << x << "," << y;
    }
    EXPECT_NE(At(c, 3, k.h - k.bar - 1), bar(3.5, 0)) << k.s;

    // Every opaque pixel of the wordmark lands as itself at its place.
    const Image& logo = Logo("remote", k.logoHeight);
    ASSERT_EQ(logo.H, k.logoHeight);
    int opaque = 0;
    for (int y = 0; y < logo.H; ++y) {
      for (int x = 0; x < logo.W; ++x) {
        const Color p = At(logo, x, y);
        if (p.A != 255) continue;
        ++opaque;
        ASSERT_EQ(At(c, k.logoX + x, k.logoY + y), p) << x << "," << y;
      }
    }
    EXPECT_GT(opaque, logo.W * logo.H / 8) << k.s;
  }
}

TEST(PaintHeaderTest, GradientAndGlowsAreDrawnOnlyInTheBand) {
  Canvas c = Filled(400, 30, White);
  PaintHeader(c, 10, 1);
  // Far from the glows the band is close to the diagonal gradient's dark start.
  const Color topLeft = At(c, 0, 0);
  EXPECT_LT(topLeft.R, 40);
  EXPECT_LT(topLeft.B, 80);
  for (int x = 0; x < 400; ++x) EXPECT_EQ(At(c, x, 10), White);
  Canvas empty = Filled(50, 5, White);
  PaintHeader(empty, 0, 1);  // no band: nothing drawn
  EXPECT_TRUE(SamePixels(empty, Filled(50, 5, White)));
  EXPECT_FALSE(empty.clip());
}

TEST(PillTest, TranslucentFillAndOutline) {
  Canvas c = Filled(100, 40, HeaderTop);
  Pill(c, {10, 10, 60, 20});
  EXPECT_EQ(At(c, 40, 20), (Color{32, 38, 51, 255}));  // White at alpha 22 over HeaderTop
  // The aligned top edge: fill, then the outline at alpha 46.
  const Color edge = At(c, 40, 10);
  EXPECT_GT(edge.R, 32);
  EXPECT_EQ(At(c, 40, 9), HeaderTop);
  EXPECT_EQ(At(c, 5, 20), HeaderTop);
}

TEST(CardTest, WhiteBodyLineBorderAndShadowCastDown) {
  for (double s : {1.0, 1.5}) {
    Canvas c = Filled(300, 200, Background);
    const Rect r{40, 40, 200, 100};
    Card(c, r, s);
    EXPECT_EQ(At(c, 140, 90), White);
    EXPECT_EQ(At(c, 140, 40), Line);   // aligned top edge: the 1-pixel border
    EXPECT_EQ(At(c, 140, 139), Line);  // bottom edge
    EXPECT_EQ(At(c, 140, 41), White);
    // The shadow is Ink at alpha 20 at most, and darker below the card than above it.
    const Color below = At(c, 140, 142), above = At(c, 140, 37);
    EXPECT_LT(below.R, above.R) << s;
    EXPECT_LT(below.R, Background.R);
    EXPECT_GE(below.R, 226);  // 244 - (244 - 15) x 20/255 = 226.04
    EXPECT_EQ(At(c, 140, 2), Background);
  }
}

TEST(FieldTest, HaloBodyAndBorderFollowTheStates) {
  const Color redHalo{243, 218, 221, 255};     // DotRed at alpha 40 over Background
  const Color accentHalo{207, 219, 247, 255};  // Accent at alpha 46 over Background
  const Color redHalf{247, 162, 162, 255};     // DotRed at coverage 0.5 over White
  const Color accentHalf{146, 177, 245, 255};  // Accent at coverage 0.5 over White
  struct Case {
    bool focused, invalid, disabled;
    Color halo;    // 2 pixels above the field
    Color body;    // its middle
    Color border;  // its aligned top edge
    Color inner;   // the row below the edge: the second half of a 1.5-pixel border
  } cases[] = {
      {false, false, false, Background, White, LineStrong, White},
      {false, true, false, Background, White, DotRed, redHalf},  // red even without focus
      {true, true, false, redHalo, White, DotRed, redHalf},
      {true, false, false, accentHalo, White, Accent, accentHalf},
      {false, false, true, Background, Surface, LineStrong, Surface},
      {true, false, true, accentHalo, Surface, Accent, Color{143, 175, 244, 255}},
  };
  for (const Case& k : cases) {
    Canvas c = Filled(200, 80, Background);
    Field(c, k.focused, k.invalid, k.disabled, {20, 20, 120, 32}, 1);
    const std::string what =
        std::to_string(k.focused) + std::to_string(k.invalid) + std::to_string(k.disabled);
    EXPECT_EQ(At(c, 80, 18), k.halo) << what;
    EXPECT_EQ(At(c, 80, 36), k.body) << what;
    EXPECT_EQ(At(c, 80, 20), k.border) << what;
    EXPECT_EQ(At(c, 80, 21), k.inner) << what;
  }
  // At scale 2 the strong border is 3 pixels wide, the plain one stays 1.
  Canvas strong = Filled(300, 150, Background);
  Field(strong, false, true, false, {20, 20, 200, 64}, 2);
  EXPECT_EQ(At(strong, 100, 22), DotRed);
  EXPECT_EQ(At(strong, 100, 23), White);
  Canvas plain = Filled(300, 150, Background);
  Field(plain, false, false, false, {20, 20, 200, 64}, 2);
  EXPECT_EQ(At(plain, 100, 20), LineStrong);
  EXPECT_EQ(At(plain, 100, 21), White);
}

TEST(AlertTest, KindColoursAndMarks) {
  const double s = 2;
  const Rect r{10, 10, 200, 60};
  auto draw = [&](int kind) {
    Canvas c = Filled(240, 90, White);
    Alert(c, static_cast<AlertKind>(kind), r, s);
    return c;
  };
  for (int kind : {0, 1, 2, 3, 7}) {
    const Canvas c = draw(kind);
    const AlertColorSet want = AlertColors(static_cast<AlertKind>(kind));
    EXPECT_EQ(At(c, 150, 40), want.Fill) << kind;
    EXPECT_EQ(At(c, 150, 10), want.Border) << kind;
    EXPECT_EQ(At(c, 36, 40), want.Icon) << kind;  // the disc, left of the mark (cx = 46)
  }
  // Kinds 0, 3 and 7 are the same info alert with the letter i; the marks differ.
  const Canvas info = draw(0);
  EXPECT_TRUE(SamePixels(draw(3), info));
  EXPECT_TRUE(SamePixels(draw(7), info));
  EXPECT_FALSE(SamePixels(draw(1), info));
  EXPECT_FALSE(SamePixels(draw(2), draw(1)));
  // cy = 40. The i: dot at cy - 8, stem from cy - 2 down to cy + 8. The exclamation mark:
  // stem from cy - 8 to cy + 2, dot at cy + 8, a gap between them.
  const Canvas error = draw(1);
  EXPECT_EQ(At(info, 45, 32), White);
  EXPECT_EQ(At(info, 45, 44), White);
  EXPECT_EQ(At(error, 45, 32), White);
  EXPECT_EQ(At(error, 45, 44), AlertColors(AlertKind::kError).Icon);
  EXPECT_EQ(At(error, 45, 47), White);
}

TEST(BadgeTest, HaloDiscAndMark) {
  // Centred on a pixel centre, so that the marks run through pixel centres.
  const double cx = 40.5, cy = 40.5;
  struct Probe {
    int x, y;
  };
  struct Case {
    double r;
    Probe halo, disc, mark, outside;
  } success[] = {{10, {40, 28}, {40, 48}, {38, 42}, {40, 24}},
                 {16, {40, 20}, {40, 52}, {36, 42}, {40, 14}}},
    info[] = {{10, {40, 53}, {34, 40}, {40, 37}, {40, 24}},  // mark: the long hand
              {16, {40, 60}, {30, 40}, {40, 35}, {40, 14}}};
  for (const Case& k : success) {
    Canvas c = Filled(80, 80, White);
    SuccessBadge(c, cx, cy, k.r);
    EXPECT_EQ(At(c, k.halo.x, k.halo.y), SuccessBg) << k.r;
    EXPECT_EQ(At(c, k.disc.x, k.disc.y), kSuccessDisc) << k.r;
    EXPECT_EQ(At(c, k.mark.x, k.mark.y), White) << k.r;
    EXPECT_EQ(At(c, k.outside.x, k.outside.y), White) << k.r;
  }
  for (const Case& k : info) {
    Canvas c = Filled(80, 80, White);
    InfoBadge(c, cx, cy, k.r);
    EXPECT_EQ(At(c, k.halo.x, k.halo.y), InfoBg) << k.r;
    EXPECT_EQ(At(c, k.disc.x, k.disc.y), Accent) << k.r;
    EXPECT_EQ(At(c, k.mark.x, k.mark.y), White) << k.r;
    EXPECT_EQ(At(c, k.outside.x, k.outside.y), White) << k.r;
    EXPECT_EQ(At(c, 40, static_cast<int>(cy + 0.7 * k.r)), Accent) << k.r;  // no hand below
  }
}

}  // namespace
}  // namespace vls::winui
