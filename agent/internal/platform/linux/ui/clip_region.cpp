/*
 * Implements clip regions as a list of rectangles that never overlap. Add keeps that true by
 * cutting the new rectangle against those already held, and Subtract by cutting the held ones;
 * both rest on AddDifference. Intersecting only shrinks rectangles, so it needs no such care.
 * Right and bottom edges are exclusive throughout.
 */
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
  // The upper and lower bands take the full width and the side bands only the height of the common
  // part, so no corner is counted twice. Cutting {2,2,4,4} from {0,0,10,10} gives {0,0,10,2},
  // {0,4,10,10}, {0,2,2,4} and {4,2,10,4}.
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
  // Rectangles that do not meet give crossed edges here; they are replaced by the zero rectangle.
  if (IsEmpty(r)) return {};
  return r;
}

bool IsEmpty(const WinRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

WinRect Offset(const WinRect& r, std::int32_t dx, std::int32_t dy) {
  return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

ClipRegion::ClipRegion(std::span<const WinRect> rects) {
  for (const WinRect& r : rects) Add(r);
}

void ClipRegion::Add(const WinRect& r) {
  if (IsEmpty(r)) return;
  // What of r no rectangle kept so far covers.
  std::vector<WinRect> uncovered{r};
  for (const WinRect& kept : rects_) {
    // Each kept rectangle trims what the earlier ones left over. With {0,0,10,10} held, adding
    // {5,5,15,15} stores {5,10,15,15} and {10,5,15,10}.
    std::vector<WinRect> rest;
    for (const WinRect& p : uncovered) AddDifference(p, kept, rest);
    uncovered.swap(rest);
  }
  rects_.insert(rects_.end(), uncovered.begin(), uncovered.end());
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

WinRect ClipRegion::Bounds() const {
  // An empty vector has no front() to start from.
  if (rects_.empty()) return {};
  WinRect b = rects_.front();
  for (const WinRect& r : rects_) {
    b = {std::min(b.Left, r.Left), std::min(b.Top, r.Top), std::max(b.Right, r.Right),
         std::max(b.Bottom, r.Bottom)};
  }
  return b;
}

void ClipRegion::Subtract(const ClipRegion& other) {
  // The pieces of disjoint rectangles outside a rectangle stay disjoint.
  for (const WinRect& cut : other.rects_) {
    std::vector<WinRect> rest;
    for (const WinRect& own : rects_) AddDifference(own, cut, rest);
    rects_.swap(rest);
  }
}

std::vector<WinRect> DrawableRects(const std::optional<ClipRegion>& clip, std::int32_t width,
                                   std::int32_t height) {
  const WinRect bounds{0, 0, width, height};
  // No clip means the whole surface, while a clip that holds nothing means that nothing may be
  // drawn.
  if (!clip) return IsEmpty(bounds) ? std::vector<WinRect>{} : std::vector<WinRect>{bounds};
  ClipRegion within = *clip;
  within.Intersect(bounds);
  return within.Rects();
}

}  // namespace vls::platform
