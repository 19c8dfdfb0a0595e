/*
 * Keeps one cursor patch up to date inside an image that persists between calls. Draw leaves early
 * when nothing changed; otherwise it erases the old patch, saves the pixels about to be covered,
 * blends the icon over a copy of them on a canvas and copies the result back. The saved pixels and
 * their rectangle mean something only while drawn_ is set, and Erase needs the same image layout
 * that Draw used.
 */
#include "agent/internal/session/capture/cursor_compositor.hpp"

#include <algorithm>
#include <cstring>

namespace vls::session {
namespace {

constexpr size_t kCanvasStride = platform::kCursorCanvasSize * 4;

size_t Offset(std::int32_t x, std::int32_t y, std::int32_t width) {
  return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

}  // namespace

bool CursorCompositor::Erase(std::span<std::uint8_t> image, std::int32_t width) {
  if (!drawn_) return false;
  const size_t row = static_cast<size_t>(w_) * 4;
  for (std::int32_t r = 0; r < h_; ++r) {
    std::memcpy(&image[Offset(x_, y_ + r, width)], &under_[static_cast<size_t>(r) * row], row);
  }
  drawn_ = false;
  last_ = {};
  return true;
}

bool CursorCompositor::Draw(std::span<std::uint8_t> image, std::int32_t origin_x,
                            std::int32_t origin_y, std::int32_t width, std::int32_t height) {
  platform::CursorInfo info;
  const bool called = cursors_->GetCursorInfo(info);
  const Key now{called && info.showing, info.cursor, info.position};
  // Requiring drawn_ makes an unmoved cursor get drawn again after ImageReplaced.
  if (drawn_ && now.shown && now == last_) return false;
  // Must come before the save below, or the old cursor's pixels would be stored as background.
  const bool erased = Erase(image, width);
  last_ = now;
  if (!now.shown) return erased;

  platform::WinPoint hot_spot;
  std::int32_t size_w = 32, size_h = 32;
  if (std::optional<platform::CursorIconInfo> icon = cursors_->GetIconInfo(now.cursor)) {
    hot_spot = icon->hot_spot;
    size_w = icon->width;
    size_h = icon->height;
  }
  // Example: pointer at 1921, origin 1920, hot spot 15 and size 32 give cx = -14, so left = 0,
  // right = 18, and the icon is drawn at -14 on the canvas.
  const std::int32_t cx = now.position.X - origin_x - hot_spot.X;
  const std::int32_t cy = now.position.Y - origin_y - hot_spot.Y;
  const std::int32_t left = std::max(cx, 0);
  const std::int32_t top = std::max(cy, 0);
  const std::int32_t right = std::min(cx + std::min(size_w, platform::kCursorCanvasSize), width);
  const std::int32_t bottom = std::min(cy + std::min(size_h, platform::kCursorCanvasSize), height);
  // Nothing is visible, but the erase alone may have changed the image.
  if (right <= left || bottom <= top) return erased;
  if (!canvas_) canvas_ = cursors_->NewCursorCanvas();
  if (!canvas_) return erased;

  const std::int32_t w = right - left;
  const std::int32_t h = bottom - top;
  const size_t row = static_cast<size_t>(w) * 4;
  if (under_.size() < row * static_cast<size_t>(h)) under_.resize(row * static_cast<size_t>(h));
  std::span<std::uint8_t> dib = canvas_->Pixels();
  for (std::int32_t r = 0; r < h; ++r) {
    const std::uint8_t* src = &image[Offset(left, top + r, width)];
    std::memcpy(&under_[static_cast<size_t>(r) * row], src, row);
    std::memcpy(&dib[static_cast<size_t>(r) * kCanvasStride], src, row);
  }
  canvas_->DrawIcon(now.cursor, cx - left, cy - top);
  for (std::int32_t r = 0; r < h; ++r) {
    std::memcpy(&image[Offset(left, top + r, width)], &dib[static_cast<size_t>(r) * kCanvasStride],
                row);
  }
  x_ = left;
  y_ = top;
  w_ = w;
  h_ = h;
  drawn_ = true;
  last_ = {true, now.cursor, now.position};
  return true;
}

}  // namespace vls::session
