// Conversions of floating-point estimates (bandwidths, byte counts, seconds) into integers and
// nanosecond counts that never overflow: the estimates of a controller can go far out of range
// (a bandwidth sample over a tiny span, a byte count divided by a tiny bandwidth), and an
// out-of-range float-to-integer conversion is undefined in C++.
//
// Pure functions; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/time.hpp"

namespace vls::session {

// `x` truncated towards zero, clamped to the range of T; NaN gives 0.
template <typename T>
constexpr T saturatingTrunc(double x) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (std::isnan(x)) return 0;
  // The bounds as doubles: the upper one rounds up to 2^63 for int64, hence >= and not >.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (x <= lo) return std::numeric_limits<T>::min();
  if (x >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

// A span of `seconds` truncated to whole nanoseconds, saturated to the Duration range.
constexpr base::Duration nanosOf(double seconds) {
  return base::Duration(saturatingTrunc<std::int64_t>(seconds * 1e9));
}

// A span in seconds.
constexpr double secondsOf(base::Duration d) { return static_cast<double>(d.count()) / 1e9; }

// a + b, saturated to the Duration range.
constexpr base::Duration saturatingAdd(base::Duration a, base::Duration b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    return b.count() > 0 ? base::Duration::max() : base::Duration::min();
  }
  return base::Duration(sum);
}

}  // namespace vls::session
