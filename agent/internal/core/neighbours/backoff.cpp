/*
 * Draws the next jittered delay; from attempt 20 the shift is skipped, which bounds the doubling.
 */
#include "agent/internal/core/neighbours/backoff.hpp"

#include <algorithm>

namespace vls::core {

base::Duration backoff::next(base::Random& random) {
  base::Duration ceiling = maximum;
  if (attempt < 20) ceiling = std::min(minimum * (int64_t{1} << attempt), maximum);
  ++attempt;
  return random.DurationBetween(base::Duration(0), ceiling);
}

}  // namespace vls::core
