#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "agent/internal/session/encode/halve_paths.hpp"

namespace vls::session {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Halving written byte by byte from its definition.
Bytes Reference(const Bytes& src, std::ptrdiff_t stride, int w, int h) {
  const int dw = w / 2, dh = h / 2;
  Bytes out(static_cast<std::size_t>(4 * dw * dh));
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int k = 0; k < 4; ++k) {
        const auto at = [&](int sx, int sy) { return int{src[sy * stride + 4 * sx + k]}; };
        out[4 * (y * dw + x) + k] =
            static_cast<std::uint8_t>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) +
                                       at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) /
                                      4);
      }
    }
  }
  return out;
}

TEST(Halve, EveryPathMatchesTheDefinitionByteForByte) {
  // Odd sides drop their last column or row; the pads put bytes after each row that must not
  // be read into the result.
  const struct {
    int w, h, pad;
  } sizes[] = {{2, 2, 0},    {3, 3, 4},   {17, 9, 12},   {64, 2, 0},
               {131, 77, 8}, {683, 5, 0}, {1366, 10, 36}};
  std::mt19937 rng(11);
  for (const HalvePath& path : halvePaths()) {
    if (!path.Supported) continue;
    for (const auto& s : sizes) {
      const std::ptrdiff_t stride = 4 * s.w + s.pad;
      Bytes src(static_cast<std::size_t>(stride * s.h));
      for (auto& b : src) b = static_cast<std::uint8_t>(rng());
      const int dw = s.w / 2, dh = s.h / 2;
      Bytes out(static_cast<std::size_t>(4 * dw * dh), 0xEE);
      // In two pieces, as the tiler's chunks call it.
      path.Rows->Rows(src.data(), stride, out.data(), dw, 0, dh / 2);
      path.Rows->Rows(src.data(), stride, out.data(), dw, dh / 2, dh);
      EXPECT_EQ(out, Reference(src, stride, s.w, s.h)) << path.Name << " " << s.w << "x" << s.h;
    }
  }
}

TEST(Halve, TheBestPathIsOneThisProcessorRuns) {
  EXPECT_TRUE(halveBestPath().Supported);
  EXPECT_STREQ(halvePaths().front().Name, "baseline");
}

}  // namespace
}  // namespace vls::session
