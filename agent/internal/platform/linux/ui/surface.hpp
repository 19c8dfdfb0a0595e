// The pixels every DC of the X11 backend draws into: 32 bits per pixel, bytes B, G, R, X, rows
// top-down without padding, as a top-down 32-bit DIB. The X byte is always 0.
//
// Every drawing takes the rectangles it may touch (`clip`: disjoint, see ClipRegion; each is
// also kept within the surface here), so a DC's clip and the surface's edges bound it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// Pixels read from somewhere else, in the surface's format (rows of `stride` bytes).
struct PixelSource {
  const std::uint8_t* bytes = nullptr;
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class Surface {
 public:
  Surface() = default;
  Surface(std::int32_t width, std::int32_t height);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::size_t Stride() const { return static_cast<std::size_t>(width_) * 4; }
  std::uint8_t* Row(std::int32_t y) { return bytes_.data() + Stride() * y; }
  const std::uint8_t* Row(std::int32_t y) const { return bytes_.data() + Stride() * y; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  PixelSource AsSource() const { return {bytes_.data(), Stride(), width_, height_}; }

  // `r` in a COLORREF colour.
  void Fill(const WinRect& r, std::uint32_t colorref, std::span<const WinRect> clip);
  // A gradient over `r` from colour `from` to colour `to` (16-bit channels), left to right or,
  // when `vertical`, top to bottom: the first column (row) has `from`, column x has
  // (from × (w - x) + to × x) / w.
  void FillGradient(const WinRect& r, const TriVertex& from, const TriVertex& to, bool vertical,
                    std::span<const WinRect> clip);
  // The pixels of `src` from (src_x, src_y) to the rectangle `dst`; what lies outside `src` is
  // left unchanged. `src` may be this surface's own pixels.
  void Copy(const PixelSource& src, std::int32_t src_x, std::int32_t src_y, const WinRect& dst,
            std::span<const WinRect> clip);
  // A coverage mask (one byte per pixel, 0 to 255) blended in a COLORREF colour with its
  // upper-left corner at (x, y).
  void Blend(const std::uint8_t* mask, std::int32_t pitch, std::int32_t mask_width,
             std::int32_t mask_height, std::int32_t x, std::int32_t y, std::uint32_t colorref,
             std::span<const WinRect> clip);
  // A straight-alpha RGBA image (rows of 4 x width bytes) blended with its upper-left corner
  // at (x, y).
  void BlendImage(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::int32_t x,
                  std::int32_t y, std::span<const WinRect> clip);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vls::platform
