// Pictures for the tests and benchmarks of the encoders: a desktop as screens show one, and
// noise, the worst case of JPEG.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vls::session::fixtures {

struct Picture {
  int W = 0, H = 0;
  std::ptrdiff_t Stride = 0;
  std::vector<std::uint8_t> Pix;

  std::uint8_t* at(int x, int y) { return Pix.data() + y * Stride + 4 * x; }
  const std::uint8_t* at(int x, int y) const { return Pix.data() + y * Stride + 4 * x; }
  void set(int x, int y, int r, int g, int b) {
    std::uint8_t* p = at(x, y);
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = 0;
  }
  void fill(int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < std::min(y0 + h, H); ++y) {
      for (int x = x0; x < std::min(x0 + w, W); ++x) set(x, y, r, g, b);
    }
  }
};

inline Picture Blank(int w, int h, int pad = 0) {
  Picture p{w, h, std::ptrdiff_t{4} * w + pad, {}};
  p.Pix.assign(static_cast<std::size_t>(p.Stride) * h, 0);
  return p;
}

// A desktop: a smooth background, windows with title bars and borders, and lines of "text"
// (short dark strokes on light ground), as a screen holds.
inline Picture Desktop(int w, int h) {
  Picture p = Blank(w, h, 16);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.set(x, y, 30 + x * 60 / w, 70 + y * 80 / h, 140 + x * 50 / w);
  }
  const struct {
    int x, y, w, h;
  } windows[] = {{80, 60, 900, 620}, {700, 300, 1000, 700}, {1500, 40, 380, 300}};
  for (const auto& win : windows) {
    p.fill(win.x, win.y, win.w, win.h, 90, 90, 90);                       // border
    p.fill(win.x + 2, win.y + 2, win.w - 4, 28, 40, 90, 170);             // title bar
    p.fill(win.x + 2, win.y + 30, win.w - 4, win.h - 32, 246, 246, 244);  // client area
    for (int line = win.y + 44; line + 12 < win.y + win.h - 8; line += 20) {
      for (int x = win.x + 12; x + 8 < win.x + win.w - 12; x += 9) {
        if ((x * 7 + line * 3) % 11 < 7) p.fill(x, line, 6, 10, 30, 30, 30);
      }
    }
  }
  return p;
}

inline Picture Noise(int w, int h, unsigned seed) {
  Picture p = Blank(w, h);
  std::mt19937 rng(seed);
  for (auto& b : p.Pix) b = static_cast<std::uint8_t>(rng());
  return p;
}

}  // namespace vls::session::fixtures
