// Helpers of the drawing kit's tests: reading pixels back as colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "agent/internal/winui/canvas.hpp"

namespace vls::winui {

// The canvas pixel (x, y) as a colour (its alpha byte in A).
inline Color At(const Canvas& c, int x, int y) {
  const std::uint8_t* p = c.Pix().data() + (static_cast<std::size_t>(y) * c.W() + x) * 4;
  return Color{p[2], p[1], p[0], p[3]};
}

// The image pixel (x, y).
inline Color At(const Image& img, int x, int y) {
  const std::uint8_t* p = img.Pix.data() + (static_cast<std::size_t>(y) * img.W + x) * 4;
  return Color{p[0], p[1], p[2], p[3]};
}

// Failure messages show colours as rgba(R, G, B, A).
inline void PrintTo(const Color& c, std::ostream* os) {
  *os << "rgba(" << int{c.R} << ", " << int{c.G} << ", " << int{c.B} << ", " << int{c.A} << ")";
}

inline Color Gray(std::uint8_t v) { return Color{v, v, v, 255}; }

// A w x h canvas filled with c.
inline Canvas Filled(int w, int h, Color c) {
  Canvas canvas(w, h);
  canvas.Fill(c);
  return canvas;
}

}  // namespace vls::winui
