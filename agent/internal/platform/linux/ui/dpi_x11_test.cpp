#include "agent/internal/platform/linux/ui/dpi_x11.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

TEST(DisplayDpiTest, TakesXftDpiThenTheScreenSizeThen96) {
  struct Case {
    const char* resources;
    int pixels, millimetres, want;
  } cases[] = {
      {"Xft.dpi:\t144\n", 1080, 286, 144},
      {"Xcursor.size:\t24\nXft.dpi:\t120.4\nXft.antialias:\t1\n", 1080, 286, 120},
      {"Xft.dpi: 96", 0, 0, 96},
      {"", 1080, 286, 96},                    // 1080 px over 286 mm: 95.9
      {"", 1440, 254, 144},                   // 1440 px over 10 inches
      {"Xft.dpi:\tlarge\n", 1440, 254, 144},  // not a number: the next source
      {"Xft.dpi:\t0\n", 0, 0, 96},
      {"Xft.dpix:\t200\n", 0, 0, 96},
      {"", 1080, 0, 96},
      {"", 1080, 1, 96},  // 27,432 DPI: a wrong size, not a screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayDpi(c.resources, c.pixels, c.millimetres), c.want)
        << c.resources << " " << c.pixels << "/" << c.millimetres;
  }
}

}  // namespace
}  // namespace vls::platform
