// A clip region as GDI keeps one: a set of rectangles, disjoint so that a pixel is drawn once
// even where the rectangles it was made of overlapped (blending text twice would darken it).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// What two rectangles have in common; empty (Width or Height <= 0) when they do not meet.
WinRect Intersection(const WinRect& a, const WinRect& b);
bool IsEmpty(const WinRect& r);
WinRect Offset(const WinRect& r, std::int32_t dx, std::int32_t dy);

class ClipRegion {
 public:
  ClipRegion() = default;
  // The union of `rects` (empty ones are left out).
  explicit ClipRegion(std::span<const WinRect> rects);

  // Adds what of `r` the region does not hold yet.
  void Add(const WinRect& r);
  void Intersect(const WinRect& r);
  void Intersect(const ClipRegion& other);
  // Takes out what `other` holds.
  void Subtract(const ClipRegion& other);
  // The disjoint rectangles, in no particular order.
  const std::vector<WinRect>& Rects() const { return rects_; }
  bool Empty() const { return rects_.empty(); }
  // The smallest rectangle holding the region (empty for an empty one).
  WinRect Bounds() const;

 private:
  std::vector<WinRect> rects_;
};

// The rectangles a drawing on a surface of width x height may touch: the clip's, or the whole
// surface without one, each within the surface.
std::vector<WinRect> DrawableRects(const std::optional<ClipRegion>& clip, std::int32_t width,
                                   std::int32_t height);

}  // namespace vls::platform
