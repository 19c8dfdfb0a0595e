// The kit's text on the X11 backend with the DejaVu faces: the ink of a drawn text stays inside
// the box TextSize measures for it, and the face lists fall back to the face the system has.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/text_format.hpp"
#include "agent/internal/winui/x11_kit_for_tests.hpp"

namespace vls::winui {
namespace {

constexpr int kWidth = 700, kHeight = 400;
// Away from the origin, so that a text placed from the wrong corner shows.
constexpr int kX = 13, kY = 17;

// The smallest box holding every pixel that is not the background; empty when there is none.
struct InkBox {
  int Left = kWidth, Top = kHeight, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left; }
};

InkBox InkOf(const PixelImage& picture, std::uint32_t background) {
  InkBox ink;
  for (int y = 0; y < picture.H; ++y) {
    for (int x = 0; x < picture.W; ++x) {
      if (picture.Pix[static_cast<std::size_t>(y) * picture.W + x] == background) continue;
      ink.Left = std::min(ink.Left, x);
      ink.Top = std::min(ink.Top, y);
      ink.Right = std::max(ink.Right, x + 1);
      ink.Bottom = std::max(ink.Bottom, y + 1);
    }
  }
  return ink;
}

TEST(TextX11Test, TheInkOfATextStaysInsideItsMeasuredBox) {
  struct Case {
    const char* name;
    std::string text;
    int max_width;  // 0: one line
  } cases[] = {
      {"one line", "Demande envoyée à l’équipe « Assistance » & Cie…", 0},
      {"wrapped at 200",
       "Votre demande d’assistance a été reçue : un technicien va prendre la main sur ce "
       "poste à l’instant même, ç et É compris.",
       200},
  };
  for (int dpi : {96, 144}) {
    X11KitForTests x(dpi);
    ASSERT_TRUE(x.Started()) << x.Errors();
    Kit& kit = x.kit();
    Font font = kit.NewFont(x.Dpi(), kit.TextFace(), 400, 10);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dpi) + " DPI");
      const TextExtent size = kit.TextSize(font, c.text, c.max_width);
      ASSERT_GT(size.W, 0);
      ASSERT_GT(size.H, font.Height / 2);
      TestWindow window(x, kWidth, kHeight);
      window.common.Background = White;
      window.common.Texts = [&](platform::Hdc dc) {
        const TextFormat format = c.max_width > 0 ? kTextWordBreak : kTextLeft;
        const double w = c.max_width > 0 ? c.max_width : kWidth - kX;
        kit.Text(dc, font, c.text, Ink, format, Rect{kX, kY, w, kHeight - kY});
      };
      ASSERT_TRUE(window.Open());
      const InkBox ink = InkOf(window.Picture(), 0xFFFFFF);
      ASSERT_FALSE(ink.Empty());
      EXPECT_GE(ink.Left, kX);
      EXPECT_GE(ink.Top, kY);
      EXPECT_LE(ink.Right, kX + size.W);
      EXPECT_LE(ink.Bottom, kY + size.H);
      // The box is the text's, not a generous guess: the ink reaches its far half both ways.
      EXPECT_GT(ink.Right, kX + size.W / 2);
      EXPECT_GT(ink.Bottom, kY + size.H / 2);
      EXPECT_LE(size.W, c.max_width > 0 ? c.max_width : kWidth - kX);
    }
    font.Close();
  }
}

TEST(TextX11Test, AFaceListFallsBackToTheFaceTheSystemHas) {
  X11KitForTests x(96);
  ASSERT_TRUE(x.Started()) << x.Errors();
  EXPECT_EQ(x.kit().PickFace({"Segoe UI Variable Text", "Segoe UI"}), "Segoe UI");
  EXPECT_EQ(x.kit().TextFace(), "Segoe UI");
}

}  // namespace
}  // namespace vls::winui

#endif  // _WIN32
