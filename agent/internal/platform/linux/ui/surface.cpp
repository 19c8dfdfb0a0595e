/*
 * Draws fills, gradients, copies, coverage masks and RGBA images into one B, G, R, X pixel buffer.
 * Each drawing method works out its target rectangle and hands it to ForEachClipped, which cuts it
 * to the surface and to each clip rectangle and calls back with the boxes left over. The pixel
 * loops therefore do no bounds checks of their own. They find their source position from the
 * unclipped origin, so clipping hides pixels without shifting the rest.
 */
#include "agent/internal/platform/linux/ui/surface.hpp"

#include <algorithm>
#include <cstring>

#include "agent/internal/platform/linux/ui/clip_region.hpp"

namespace vls::platform {
namespace {

// A COLORREF holds red in its low byte, the reverse of the byte order in the surface.
std::uint8_t Red(std::uint32_t colorref) { return colorref & 0xFF; }
std::uint8_t Green(std::uint32_t colorref) { return (colorref >> 8) & 0xFF; }
std::uint8_t Blue(std::uint32_t colorref) { return (colorref >> 16) & 0xFF; }

// Calls `draw` with each rectangle of `r` that lies in one clip rectangle and in the surface.
template <typename Draw>
void ForEachClipped(const WinRect& r, std::int32_t width, std::int32_t height,
                    std::span<const WinRect> clip, Draw draw) {
  const WinRect within = Intersection(r, WinRect{0, 0, width, height});
  if (IsEmpty(within)) return;
  // An empty clip list draws nothing. The rectangles must not overlap, or Blend and BlendImage
  // would mix the colour twice into the shared pixels.
  for (const WinRect& c : clip) {
    const WinRect box = Intersection(within, c);
    if (!IsEmpty(box)) draw(box);
  }
}

// The 16-bit channel at `pos` of [0, span) between a and b.
std::uint8_t Interpolate(std::uint16_t a, std::uint16_t b, std::int64_t pos, std::int64_t span) {
  // The 64-bit positions widen the products, so they do not overflow. From 0x1000 to 0x9000 at
  // position 1 of 4: (0x1000 * 3 + 0x9000) / 4 = 0x3000, whose high byte is 0x30.
  return static_cast<std::uint8_t>(((a * (span - pos) + b * pos) / span) >> 8);
}

}  // namespace

// Starts all black. The sides must not be negative, since the cast to size_t would make them huge;
// casting before the product keeps it out of 32-bit arithmetic.
Surface::Surface(std::int32_t width, std::int32_t height)
    : width_(width),
      height_(height),
      bytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0) {}

void Surface::Fill(const WinRect& r, std::uint32_t colorref, std::span<const WinRect> clip) {
  const std::uint8_t pixel[4] = {Blue(colorref), Green(colorref), Red(colorref), 0};
  ForEachClipped(r, width_, height_, clip, [&](const WinRect& box) {
    for (std::int32_t y = box.Top; y < box.Bottom; ++y) {
      std::uint8_t* p = Row(y) + box.Left * 4;
      for (std::int32_t x = box.Left; x < box.Right; ++x, p += 4) std::memcpy(p, pixel, 4);
    }
  });
}

void Surface::FillGradient(const WinRect& r, const TriVertex& from, const TriVertex& to,
                           bool vertical, std::span<const WinRect> clip) {
  // Taken from the whole of r, not from its visible part, so a partly clipped gradient keeps its
  // colours in place. The check also prevents a division by zero.
  const std::int64_t span = vertical ? r.Height() : r.Width();
  if (span <= 0) return;
  ForEachClipped(r, width_, height_, clip, [&](const WinRect& box) {
    for (std::int32_t y = box.Top; y < box.Bottom; ++y) {
      std::uint8_t* p = Row(y) + box.Left * 4;
      for (std::int32_t x = box.Left; x < box.Right; ++x, p += 4) {
        const std::int64_t pos = vertical ? y - r.Top : x - r.Left;
        p[0] = Interpolate(from.Blue, to.Blue, pos, span);
        p[1] = Interpolate(from.Green, to.Green, pos, span);
        p[2] = Interpolate(from.Red, to.Red, pos, span);
        p[3] = 0;
      }
    }
  });
}

void Surface::Copy(const PixelSource& src, std::int32_t src_x, std::int32_t src_y,
                   const WinRect& dst, std::span<const WinRect> clip) {
  // Only the rectangle of dst whose source pixels exist.
  const WinRect from_source{dst.Left - src_x, dst.Top - src_y, dst.Left - src_x + src.width,
                            dst.Top - src_y + src.height};
  // With a source 5 wide, src_x = 3 and dst from 0 to 4, the source covers -3 to 2, so only
  // columns 0 and 1 are copied. This also keeps the source offsets below from going negative.
  const WinRect target = Intersection(dst, from_source);
  if (IsEmpty(target)) return;
  // Copying a surface onto itself reads from a copy, so overlapping moves stay right.
  std::vector<std::uint8_t> own;
  PixelSource source = src;
  // Recognised by the address of the first byte, which is what AsSource gives. The copy has the
  // same layout, so the stride still holds.
  if (src.bytes == bytes_.data()) {
    own = bytes_;
    source.bytes = own.data();
  }
  ForEachClipped(target, width_, height_, clip, [&](const WinRect& box) {
    const std::size_t bytes = static_cast<std::size_t>(box.Width()) * 4;
    for (std::int32_t y = box.Top; y < box.Bottom; ++y) {
      const std::uint8_t* s =
          source.bytes + source.stride * (y - dst.Top + src_y) + (box.Left - dst.Left + src_x) * 4;
      std::uint8_t* d = Row(y) + box.Left * 4;
      std::memcpy(d, s, bytes);
      // The source may carry anything in its fourth byte, such as alpha, while the surface keeps
      // it at 0.
      for (std::size_t i = 3; i < bytes; i += 4) d[i] = 0;
    }
  });
}

void Surface::Blend(const std::uint8_t* mask, std::int32_t pitch, std::int32_t mask_width,
                    std::int32_t mask_height, std::int32_t x, std::int32_t y,
                    std::uint32_t colorref, std::span<const WinRect> clip) {
  const int colour[3] = {Blue(colorref), Green(colorref), Red(colorref)};
  const WinRect area{x, y, x + mask_width, y + mask_height};
  ForEachClipped(area, width_, height_, clip, [&](const WinRect& box) {
    for (std::int32_t py = box.Top; py < box.Bottom; ++py) {
      const std::uint8_t* m = mask + static_cast<std::ptrdiff_t>(pitch) * (py - y);
      std::uint8_t* p = Row(py);
      for (std::int32_t px = box.Left; px < box.Right; ++px) {
        // Coverage 0 leaves the pixel as it is, and 255 gives exactly the colour. Adding 127
        // rounds the division: black over white at 128 gives (0 + 255 * 127 + 127) / 255 = 127.
        // The X byte is not touched.
        const int a = m[px - x];
        if (a == 0) continue;
        std::uint8_t* d = p + px * 4;
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<std::uint8_t>((colour[c] * a + d[c] * (255 - a) + 127) / 255);
      }
    }
  });
}

void Surface::BlendImage(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                         std::int32_t x, std::int32_t y, std::span<const WinRect> clip) {
  const WinRect area{x, y, x + width, y + height};
  ForEachClipped(area, width_, height_, clip, [&](const WinRect& box) {
    for (std::int32_t py = box.Top; py < box.Bottom; ++py) {
      const std::uint8_t* s = rgba + static_cast<std::ptrdiff_t>(width) * 4 * (py - y);
      std::uint8_t* p = Row(py);
      for (std::int32_t px = box.Left; px < box.Right; ++px) {
        const std::uint8_t* src = s + (px - x) * 4;
        const int a = src[3];
        if (a == 0) continue;
        std::uint8_t* d = p + px * 4;
        // The surface is B, G, R; the image R, G, B.
        for (int c = 0; c < 3; ++c) {
          // The colours are not premultiplied, so alpha is applied to them here. Index 2 - c swaps
          // red and blue: c = 0 writes blue from src[2].
          d[c] = static_cast<std::uint8_t>((src[2 - c] * a + d[c] * (255 - a) + 127) / 255);
        }
      }
    }
  });
}

}  // namespace vls::platform
