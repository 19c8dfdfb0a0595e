/*
 * Draws an icon by asking, for many points of a unit square, which colour the glyph has there.
 * BoxIconPixels scales each pixel's sample points into that square, ColourAt picks a colour from
 * the shape tests, and the average of the samples becomes the pixel. The shapes are thus
 * independent of the size, and their edges blend into the background given by the caller.
 */
#include "agent/internal/platform/linux/ui/box_icon.hpp"

#include <algorithm>
#include <cmath>

namespace vls::platform {
namespace {

constexpr std::uint32_t kErrorRed = 0xC42B1C;
constexpr std::uint32_t kWarningYellow = 0xFFB900;
constexpr std::uint32_t kInformationBlue = 0x0067C0;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;
constexpr int kSamples = 4;  // per side of a pixel, for smooth edges

struct Point {
  double x, y;
};

bool InDisc(Point p, Point centre, double radius) {
  const double dx = p.x - centre.x, dy = p.y - centre.y;
  return dx * dx + dy * dy <= radius * radius;
}

bool InBar(Point p, double left, double top, double right, double bottom) {
  return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

// Within half_width of the segment a-b.
bool NearSegment(Point p, Point a, Point b, double half_width) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double t =
      std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double dx = p.x - (a.x + t * vx), dy = p.y - (a.y + t * vy);
  return dx * dx + dy * dy <= half_width * half_width;
}

// p is inside when it lies on the same side of all three edges; accepting both signs makes the
// winding of a, b, c irrelevant, and points on an edge count as inside.
bool InTriangle(Point p, Point a, Point b, Point c) {
  const auto side = [](Point p, Point q, Point r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  const double d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The colour of the glyph at p (unit square coordinates).
std::uint32_t ColourAt(BoxIcon icon, Point p, std::uint32_t background) {
  const Point centre{0.5, 0.5};
  switch (icon) {
    case BoxIcon::kError:
      if (!InDisc(p, centre, 0.47)) return background;
      if (NearSegment(p, {0.32, 0.32}, {0.68, 0.68}, 0.06) ||
          NearSegment(p, {0.68, 0.32}, {0.32, 0.68}, 0.06)) {
        return kWhite;
      }
      return kErrorRed;
    case BoxIcon::kWarning:
      if (!InTriangle(p, {0.5, 0.06}, {0.96, 0.92}, {0.04, 0.92})) return background;
      if (InBar(p, 0.45, 0.34, 0.55, 0.66) || InDisc(p, {0.5, 0.78}, 0.06)) return kBlack;
      return kWarningYellow;
    case BoxIcon::kInformation:
      if (!InDisc(p, centre, 0.47)) return background;
      if (InDisc(p, {0.5, 0.28}, 0.07) || InBar(p, 0.44, 0.42, 0.56, 0.76)) return kWhite;
      return kInformationBlue;
    case BoxIcon::kNone:
      break;
  }
  return background;
}

}  // namespace

std::vector<std::uint32_t> BoxIconPixels(BoxIcon icon, int size, std::uint32_t background) {
  // Also keeps the divisions by size below away from zero.
  if (size <= 0) return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size, background);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      std::uint32_t r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 x 4 grid: at size 32, x = 16 and sx = 0 give (16 +
          // 0.125) / 32, about 0.504.
          const Point p{(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
          const std::uint32_t c = ColourAt(icon, p, background);
          r += (c >> 16) & 0xFF;
          g += (c >> 8) & 0xFF;
          b += c & 0xFF;
        }
      }
      constexpr std::uint32_t n = kSamples * kSamples;
      // Adding n / 2 rounds to nearest: four white samples among twelve black sum to 1020, and
      // 1028 / 16 gives 64. The largest sum, 4080, gives 255, so no channel spills into the next.
      pixels[static_cast<std::size_t>(y) * size + x] =
          ((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | (b + n / 2) / n;
    }
  }
  return pixels;
}

}  // namespace vls::platform
