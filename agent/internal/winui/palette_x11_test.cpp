// The palette as the X server shows it: every colour of the kit reaches the screen unchanged
// through the canvas, the memory bitmap and the copy to the window.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent/internal/winui/palette_for_tests.hpp"
#include "agent/internal/winui/x11_kit_for_tests.hpp"

namespace vls::winui {
namespace {

constexpr int kBandWidth = 120, kBandHeight = 6;

TEST(PaletteX11Test, EveryColourIsReadBackExactly) {
  X11KitForTests x(96);
  ASSERT_TRUE(x.Started()) << x.Errors();
  const int h = kBandHeight * static_cast<int>(kPaletteCases.size());
  TestWindow window(x, kBandWidth, h);
  window.common.Shapes = [](Canvas& c) {
    for (std::size_t i = 0; i < kPaletteCases.size(); ++i) {
      const Rect band{0, static_cast<double>(kBandHeight * i), kBandWidth, kBandHeight};
      c.FillRoundRect(kPaletteCases[i].colour, band, 0);
    }
  };
  ASSERT_TRUE(window.Open());
  const PixelImage picture = window.Picture();
  ASSERT_EQ(picture.Pix.size(), static_cast<std::size_t>(kBandWidth) * h);
  for (std::size_t i = 0; i < kPaletteCases.size(); ++i) {
    int wrong = 0;
    std::uint32_t seen = kPaletteCases[i].value;
    for (int y = kBandHeight * static_cast<int>(i); y < kBandHeight * static_cast<int>(i + 1);
         ++y) {
      for (int x0 = 0; x0 < kBandWidth; ++x0) {
        const std::uint32_t p = picture.Pix[static_cast<std::size_t>(y) * kBandWidth + x0];
        if (p != kPaletteCases[i].value && wrong++ == 0) seen = p;
      }
    }
    EXPECT_EQ(wrong, 0) << kPaletteCases[i].name << ": " << HexPixel(seen) << " instead of "
                        << HexPixel(kPaletteCases[i].value);
  }
}

}  // namespace
}  // namespace vls::winui

#endif  // _WIN32
