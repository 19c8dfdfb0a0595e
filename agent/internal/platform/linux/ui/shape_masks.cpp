/*
 * Tests the centre of each pixel against a rounded rectangle to build a byte mask, and makes a
 * one-pixel outline by clearing from the full shape what a copy shrunk by one pixel on every side
 * covers.
 */
#include "agent/internal/platform/linux/ui/shape_masks.hpp"

#include <algorithm>
#include <cmath>

namespace vls::platform {

std::vector<std::uint8_t> RoundRectMask(std::int32_t width, std::int32_t height,
                                        std::int32_t corner_w, std::int32_t corner_h) {
  if (width <= 0 || height <= 0) return {};
  std::vector<std::uint8_t> mask(static_cast<size_t>(width) * height, 0);
  // The early return keeps clamp's upper bound above 0. A negative corner, which OutlineMask
  // passes for corners under 2, becomes 0.
  const double rx = std::clamp(corner_w, 0, width) / 2.0;
  const double ry = std::clamp(corner_h, 0, height) / 2.0;
  const double half_w = width / 2.0, half_h = height / 2.0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // Distance of the pixel's centre beyond the straight parts, towards the corner.
      const double dx = std::max(0.0, std::abs(x + 0.5 - half_w) - (half_w - rx));
      const double dy = std::max(0.0, std::abs(y + 0.5 - half_h) - (half_h - ry));
      // For 6 x 4 with 4 x 4 corners, pixel (0, 0) has dx = dy = 1.5 and radii of 2: 0.5625 +
      // 0.5625 = 1.125, so it is out.
      const bool inside = (dx == 0 && dy == 0) ||
                          (rx > 0 && ry > 0 && (dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) <= 1);
      if (inside) mask[static_cast<size_t>(y) * width + x] = 255;
    }
  }
  return mask;
}

std::vector<std::uint8_t> OutlineMask(std::int32_t width, std::int32_t height,
                                      std::int32_t corner_w, std::int32_t corner_h) {
  std::vector<std::uint8_t> outline = RoundRectMask(width, height, corner_w, corner_h);
  const std::vector<std::uint8_t> inner =
      RoundRectMask(width - 2, height - 2, corner_w - 2, corner_h - 2);
  for (std::int32_t y = 1; y + 1 < height; ++y) {
    for (std::int32_t x = 1; x + 1 < width; ++x) {
      // The inner mask sits at (1, 1) with rows of width - 2. It is empty when a side is 2 or
      // less, but then the loops never reach this read.
      if (inner[static_cast<size_t>(y - 1) * (width - 2) + (x - 1)]) {
        outline[static_cast<size_t>(y) * width + x] = 0;
      }
    }
  }
  return outline;
}

}  // namespace vls::platform
