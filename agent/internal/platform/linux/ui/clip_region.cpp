#include "agent/internal/platform/linux/ui/clip_region.hpp"

#include <algorithm>

namespace vls::platform {
namespace {

// Adds the rectangles of `r` outside `cut` to `out` (at most four bands: above, below, left,
// right).
void AddDifference(const WinRect& r, const WinRect& cut, std::vector<WinRect>& out) {
  const WinRect common = Intersection(r, cut);
  if (IsEmpty(common)) {
    out.push_back(r);
    return;
  }
  const WinRect bands[] = {
      {r.Left, r.Top, r.Right, common.Top},
      {r.Left, common.Bottom, r.Right, r.Bottom},
      {r.Left, common.Top, common.Left, common.Bottom},
      {common.Right, common.Top, r.Right, common.Bottom},
  };
  for (const WinRect& p : bands) {
    if (!IsEmpty(p)) out.push_back(p);
  }
}

}  // namespace

WinRect Intersection(const WinRect& a, const WinRect& b) {
  WinRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
  if (IsEmpty(r)) return {};
  return r;
}

bool IsEmpty(const WinRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

ClipRegion::ClipRegion(std::span<const WinRect> rects) {
  for (const WinRect& r : rects) {
    if (IsEmpty(r)) continue;
    // What of r no rectangle kept so far covers.
    std::vector<WinRect> uncovered{r};
    for (const WinRect& kept : rects_) {
      std::vector<WinRect> rest;
      for (const WinRect& p : uncovered) AddDifference(p, kept, rest);
      uncovered.swap(rest);
    }
    rects_.insert(rects_.end(), uncovered.begin(), uncovered.end());
  }
}

void ClipRegion::Intersect(const WinRect& r) {
  std::vector<WinRect> kept;
  for (const WinRect& own : rects_) {
    const WinRect common = Intersection(own, r);
    if (!IsEmpty(common)) kept.push_back(common);
  }
  rects_.swap(kept);
}

void ClipRegion::Intersect(const ClipRegion& other) {
  // Both sets are disjoint, so the intersections of a rectangle of each are too.
  std::vector<WinRect> kept;
  for (const WinRect& own : rects_) {
    for (const WinRect& r : other.rects_) {
      const WinRect common = Intersection(own, r);
      if (!IsEmpty(common)) kept.push_back(common);
    }
  }
  rects_.swap(kept);
}

std::vector<WinRect> DrawableRects(const std::optional<ClipRegion>& clip, std::int32_t width,
                                   std::int32_t height) {
  const WinRect bounds{0, 0, width, height};
  if (!clip) return IsEmpty(bounds) ? std::vector<WinRect>{} : std::vector<WinRect>{bounds};
  ClipRegion within = *clip;
  within.Intersect(bounds);
  return within.Rects();
}

}  // namespace vls::platform
