/*
 * Gathers the drawings made on a window in one surface and sends them together. Prepare records
 * each area in `drawn_`, which then decides which pixels ReadWindow may fill in and which ones Put
 * sends. Put returns the object to its first state.
 */
#include "agent/internal/platform/linux/ui/window_backing.hpp"

#include <vector>

namespace vls::platform {
namespace {

// `rects` moved so that `origin`'s upper-left corner becomes (0, 0).
std::vector<WinRect> Relative(const std::vector<WinRect>& rects, const WinRect& origin) {
  std::vector<WinRect> out;
  for (const WinRect& r : rects) out.push_back(Offset(r, -origin.Left, -origin.Top));
  return out;
}

}  // namespace

WindowBacking::WindowBacking(xcb_window_t window, const ClipRegion& region)
    : window_(window), bounds_(region.Bounds()) {}

Surface& WindowBacking::Prepare(WindowImages& images, const ClipRegion& area, bool replaces) {
  if (!surface_) surface_.emplace(bounds_.Width(), bounds_.Height());
  if (!replaces && !window_read_) {
    ClipRegion unknown = area;
    unknown.Subtract(drawn_);
    if (!unknown.Empty()) ReadWindow(images);
  }
  // Added only after the read, which fills just what is outside `drawn_`: added earlier, this area
  // would miss the window's pixels.
  for (const WinRect& r : area.Rects()) drawn_.Add(r);
  return *surface_;
}

void WindowBacking::ReadWindow(WindowImages& images) {
  // Set before the answer is known, so a refusal is not asked for again.
  window_read_ = true;
  const std::optional<Surface> shown = images.GetShown(window_, bounds_);
  if (!shown) return;
  ClipRegion unknown(std::vector<WinRect>{bounds_});
  // Leaves out the drawings already made, which the older window pixels would cover.
  unknown.Subtract(drawn_);
  surface_->Copy(shown->AsSource(), 0, 0, {0, 0, bounds_.Width(), bounds_.Height()},
                 Relative(unknown.Rects(), bounds_));
}

bool WindowBacking::Put(WindowImages& images) {
  if (!surface_) return true;
  const WinRect drawn = drawn_.Bounds();
  const bool put =
      images.Put(window_, surface_->AsSource(), Offset(drawn, -bounds_.Left, -bounds_.Top),
                 drawn.Left, drawn.Top, drawn_.Rects());
  surface_.reset();
  drawn_ = ClipRegion();
  window_read_ = false;
  return put;
}

}  // namespace vls::platform
