// Desktop-like BGRA pictures for the encoder's tests and benchmarks: a wallpaper, icons, two
// windows of text and a task bar; typing (new words in a few places), scrolling (the first
// window's text moves up) and buttons that appear. Deterministic. Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace vls::session::testing {

class Picture {
 public:
  Picture(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h) {}
  int w() const { return w_; }
  int h() const { return h_; }
  void Fill(int x0, int y0, int w, int h, std::uint32_t rgb) {
    for (int y = std::max(0, y0); y < std::min(h_, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(w_, x0 + w); ++x)
        px_[static_cast<std::size_t>(y) * w_ + x] = rgb | 0xFF000000;
  }
  // Moves the rows [top + dy, bottom) of the columns [left, right) up by dy.
  void ShiftUp(int left, int right, int top, int bottom, int dy) {
    for (int y = top; y < bottom - dy; ++y)
      std::copy(&px_[static_cast<std::size_t>(y + dy) * w_ + left],
                &px_[static_cast<std::size_t>(y + dy) * w_ + right],
                &px_[static_cast<std::size_t>(y) * w_ + left]);
  }
  // B, G, R, A in memory (little-endian 0xAARRGGBB words).
  std::span<const std::uint8_t> Bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(px_.data()), px_.size() * 4};
  }

 private:
  int w_, h_;
  std::vector<std::uint32_t> px_;
};

// The layout of a w x h desktop, in proportion to 1280 x 720.
struct DesktopLayout {
  explicit DesktopLayout(int w, int h)
      : left(w / 8), top(h / 12), right(w * 11 / 16), bottom(h * 6 / 7) {}
  int left, top, right, bottom;  // the first window's text area
};

// Lines of "text": dark glyph-like strokes of random widths.
inline void Text(Picture& p, std::mt19937& rng, int x0, int y0, int w, int lines) {
  for (int line = 0; line < lines; ++line) {
    int x = x0;
    const int y = y0 + line * 18;
    while (x < x0 + w - 12) {
      const int word = 2 + static_cast<int>(rng() % 7);
      for (int c = 0; c < word && x < x0 + w - 8; ++c, x += 8) {
        p.Fill(x + 1, y + 3, 1 + static_cast<int>(rng() % 2), 9, 0x202020);
        p.Fill(x + 3, y + 3 + static_cast<int>(rng() % 5), 3, 2, 0x202020);
      }
      x += 8;
    }
  }
}

inline Picture Desktop(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y) p.Fill(0, y, w, 1, 0x10305A + ((y * 40 / h) << 8));
  std::mt19937 rng(7);
  for (int i = 0; i < 6 && 24 + i * 90 + 64 < h; ++i) {
    p.Fill(24, 24 + i * 90, 48, 48, 0xD08020 + i * 0x101030);
    p.Fill(20, 78 + i * 90, 56, 8, 0xF0F0F0);
  }
  const DesktopLayout l(w, h);
  p.Fill(l.left - 12, l.top - 40, l.right - l.left + 24, l.bottom - l.top + 50, 0xFFFFFF);
  p.Fill(l.left - 12, l.top - 40, l.right - l.left + 24, 30, 0x2B579A);
  Text(p, rng, l.left, l.top, l.right - l.left, (l.bottom - l.top) / 18);
  const int x2 = l.right + 40, w2 = w - x2 - 40;
  p.Fill(x2, h / 5, w2, h / 2, 0xF3F3F3);
  p.Fill(x2, h / 5, w2, 30, 0x404040);
  Text(p, rng, x2 + 10, h / 5 + 40, w2 - 20, (h / 2 - 50) / 18);
  p.Fill(0, h - 40, w, 40, 0x202020);
  return p;
}

// A few words typed at three places of the first window.
inline void Type(Picture& p, std::mt19937& rng, int step) {
  const DesktopLayout l(p.w(), p.h());
  const int x = l.left + (step % 3) * (l.right - l.left) / 3;
  const int y = l.top + 18 * (5 + 7 * (step % 3));
  p.Fill(x, y, 64, 18 * 3, 0xFFFFFF);
  Text(p, rng, x, y, 64, 3);
}

// The first window's text moves up by dy, with a new line at the bottom.
inline void Scroll(Picture& p, std::mt19937& rng, int dy) {
  const DesktopLayout l(p.w(), p.h());
  p.ShiftUp(l.left - 6, l.right + 6, l.top, l.bottom, dy);
  p.Fill(l.left - 6, l.bottom - dy, l.right - l.left + 12, dy, 0xFFFFFF);
  Text(p, rng, l.left, l.bottom - dy, l.right - l.left, 1);
}

// n pictures of a session: typing, then scrolling, in turns of 20.
inline std::vector<Picture> TypingAndScrolling(int w, int h, int n) {
  std::vector<Picture> out;
  Picture p = Desktop(w, h);
  std::mt19937 rng(11);
  for (int i = 0; i < n; ++i) {
    if ((i / 20) % 2 == 0)
      Type(p, rng, i);
    else
      Scroll(p, rng, 18);
    out.push_back(p);
  }
  return out;
}

// The session the end-to-end encoder tests send: the desktop, three changed tiles, one turn of
// a mouse wheel (eight smoothed steps of 6 pixels), a button appearing with a forced key
// picture, then 40 pictures where nothing moves.
struct DesktopSession {
  std::vector<Picture> pictures;
  int key = 0;  // the forced key picture
};

inline DesktopSession DesktopSessionOf(int w, int h) {
  DesktopSession s;
  Picture p = Desktop(w, h);
  s.pictures.push_back(p);
  std::mt19937 rng(11);
  for (int tile = 0; tile < 3; ++tile) {
    Type(p, rng, tile);
    s.pictures.push_back(p);
  }
  for (int i = 0; i < 8; ++i) {
    Scroll(p, rng, 6);
    s.pictures.push_back(p);
  }
  s.key = static_cast<int>(s.pictures.size());
  p.Fill(940 * w / 1280, 200 * h / 720, 280 * w / 1280, 40 * h / 720, 0x3080F0);
  s.pictures.push_back(p);
  for (int i = 0; i < 40; ++i) s.pictures.push_back(p);
  return s;
}

}  // namespace vls::session::testing
