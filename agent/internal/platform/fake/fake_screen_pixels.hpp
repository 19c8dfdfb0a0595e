// The picture of a virtual screen for the capture fakes: what FakeScreenCopy and
// FakeDesktopDuplication copy from. Pixels are 0x00RRGGBB values (bytes B, G, R, X in memory),
// rows top-down; the screen's top-left corner is at `origin` in virtual-screen pixels.
//
// Thread safety: none; tests change it between captures.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

struct FakeScreenPixels {
  WinPoint origin;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;

  void Resize(WinPoint top_left, std::int32_t w, std::int32_t h, std::uint32_t fill = 0) {
    origin = top_left;
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  }
  // Paints a rectangle (virtual-screen pixels, clipped to the screen).
  void Fill(const WinRect& r, std::uint32_t colour) {
    for (std::int32_t y = r.Top; y < r.Bottom; ++y) {
      for (std::int32_t x = r.Left; x < r.Right; ++x) {
        if (std::uint32_t* p = At(x, y)) *p = colour;
      }
    }
  }
  // The pixel at virtual-screen (x, y); null outside the screen.
  std::uint32_t* At(std::int32_t x, std::int32_t y) {
    const std::int32_t cx = x - origin.X;
    const std::int32_t cy = y - origin.Y;
    if (cx < 0 || cy < 0 || cx >= width || cy >= height) return nullptr;
    return &pixels[static_cast<size_t>(cy) * static_cast<size_t>(width) + static_cast<size_t>(cx)];
  }
  // The pixels of `area` into a 32-bit image of its size; black outside the screen.
  void CopyTo(const WinRect& area, std::span<std::uint8_t> image) {
    const std::int32_t w = area.Width();
    for (std::int32_t y = 0; y < area.Height(); ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint32_t* p = At(area.Left + x, area.Top + y);
        const std::uint32_t v = p ? *p : 0;
        std::memcpy(&image[(static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4], &v, 4);
      }
    }
  }
};

}  // namespace vls::platform
