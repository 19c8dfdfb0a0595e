/*
 * Keeps a window's invalid area as a short list of rectangles, clipped to the client area and with
 * none inside another. When a ninth would remain, the list collapses into its bounds. The erase
 * request belongs to the region as a whole and lasts until Clear.
 */
#include "agent/internal/platform/linux/ui/message_queue.hpp"

#include <algorithm>

namespace vls::platform {
namespace {

constexpr size_t kMaxRects = 8;

bool Contains(const WinRect& outer, const WinRect& inner) {
  return outer.Left <= inner.Left && outer.Top <= inner.Top && outer.Right >= inner.Right &&
         outer.Bottom >= inner.Bottom;
}

}  // namespace

void UpdateRegion::Add(const WinRect& r, std::int32_t width, std::int32_t height, bool erase) {
  const WinRect clipped{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width),
                        std::min(r.Bottom, height)};
  if (clipped.Left >= clipped.Right || clipped.Top >= clipped.Bottom) return;
  // Set before the containment check, so an area that is already invalid can still gain an erase
  // request.
  erase_ = erase_ || erase;
  for (const WinRect& have : rects_) {
    if (Contains(have, clipped)) return;
  }
  std::erase_if(rects_, [&](const WinRect& have) { return Contains(clipped, have); });
  rects_.push_back(clipped);
  if (rects_.size() > kMaxRects) {
    const WinRect all = Bounds();
    rects_.assign(1, all);
  }
}

WinRect UpdateRegion::Bounds() const {
  // The bounds start from the first rectangle, not from zeros, which would always pull in the
  // origin.
  if (rects_.empty()) return {};
  WinRect b = rects_.front();
  for (const WinRect& r : rects_) {
    b.Left = std::min(b.Left, r.Left);
    b.Top = std::min(b.Top, r.Top);
    b.Right = std::max(b.Right, r.Right);
    b.Bottom = std::max(b.Bottom, r.Bottom);
  }
  return b;
}

void UpdateRegion::Clear() {
  rects_.clear();
  erase_ = false;
}

}  // namespace vls::platform
