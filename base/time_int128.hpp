// A 128-bit integer for exact intermediate results of time arithmetic.
//
// Internal to base/time*.cpp and base/duration.cpp: sums and products of seconds and
// nanoseconds are computed exactly in 128 bits and then saturated to int64, instead of
// overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace vls::base::detail {

__extension__ typedef __int128 Int128;

constexpr int64_t SaturateInt64(Int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Division rounding toward minus infinity, and the matching remainder in [0, divisor).
constexpr Int128 FloorDiv(Int128 value, int64_t divisor) {
  Int128 q = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}
constexpr int64_t FloorMod(Int128 value, int64_t divisor) {
  return static_cast<int64_t>(value - FloorDiv(value, divisor) * divisor);
}

}  // namespace vls::base::detail
