/*
 * Rounds or truncates doubles first, then passes them through Limited, which converts to int32
 * within its range.
 */
#include "agent/internal/winui/device_pixels.hpp"

#include <cmath>
#include <limits>

namespace vls::winui {
namespace {

std::int32_t Limited(double v) {
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // NaN compares false with both limits and would otherwise reach the cast.
  if (std::isnan(v)) return 0;
  if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
  if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::int32_t TruncPixel(double v) { return Limited(std::trunc(v)); }

std::int32_t RoundPixel(double v) { return Limited(std::round(v)); }

platform::WinRect TruncRect(const Rect& r) {
  // Edges are truncated after adding: X 0.6 and W 0.6 end at 1, not 0.
  return {TruncPixel(r.X), TruncPixel(r.Y), TruncPixel(r.X + r.W), TruncPixel(r.Y + r.H)};
}

}  // namespace vls::winui
