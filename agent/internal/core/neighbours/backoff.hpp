// The full-jitter exponential delay of the reconnect loop and of the enrolment wait.
#pragma once

#include "base/random.hpp"
#include "base/time.hpp"

namespace vls::core {

// With n = attempt: the ceiling is min(minimum × 2^n, maximum) while n < 20, the maximum
// afterwards; n then grows by one and the delay is uniform in [0, ceiling], both ends included.
// With 2 s and 300 s the ceilings are 2, 4, 8, ..., 256 s, then 300 s. One thread at a time.
struct backoff {
  base::Duration minimum;
  base::Duration maximum;
  int attempt = 0;

  base::Duration next(base::Random& random);
};

}  // namespace vls::core
