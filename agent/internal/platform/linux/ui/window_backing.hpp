// What a window DC draws, kept in memory until the DC ends and then put on the window in one
// transfer. Drawing straight on a window would need its pixels read back first, and the server
// refuses that whenever part of the area is not on the screen (past its edges, or the window
// unmapped): the drawing would be lost. Here the window is read at most once, and only when a
// drawing blends with pixels nothing drew before, as far as it lies on the screen; when the
// server refuses (an unmapped window), black stands in for them, as a paint's region is
// undefined on Windows until it is erased. Only what was drawn is put back: pixels no drawing
// touched keep what the window shows.
//
// Rectangles are in the window's coordinates.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "agent/internal/platform/linux/ui/clip_region.hpp"
#include "agent/internal/platform/linux/ui/surface.hpp"
#include "agent/internal/platform/linux/ui/window_images.hpp"

namespace vls::platform {

class WindowBacking {
 public:
  // For drawing on `window` within `region`.
  WindowBacking(xcb_window_t window, const ClipRegion& region);

  // Whether a drawing was made in memory, so that a later one cannot go straight to the
  // window without being put under it.
  bool Made() const { return surface_.has_value(); }

  // The pixels a drawing within `area` (part of the region) is about to draw on, the
  // surface's (0, 0) being the upper-left corner of Bounds(). Where `area` was not drawn on
  // before, they are the window's own unless the drawing `replaces` every pixel of `area`.
  Surface& Prepare(WindowImages& images, const ClipRegion& area, bool replaces);
  // The region's bounds, which the surface covers.
  const WinRect& Bounds() const { return bounds_; }

  // Puts what was drawn on the window, one transfer, and frees the pixels; false when the
  // server refused.
  bool Put(WindowImages& images);

 private:
  // The window's pixels of the bounds, wherever nothing was drawn yet.
  void ReadWindow(WindowImages& images);

  xcb_window_t window_;
  WinRect bounds_;
  std::optional<Surface> surface_;
  ClipRegion drawn_;
  bool window_read_ = false;  // asked of the server, whatever it answered
};

}  // namespace vls::platform
