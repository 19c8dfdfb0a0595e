// The relay's limit on technician input: at most `max` events applied per window of one
// second, whichever path they came by; the rest are dropped without notice. Safe from several
// tasks at once.
#pragma once

#include <mutex>

#include "base/clock.hpp"
#include "base/time.hpp"

namespace vls::session {

inline constexpr int kMaxInputsPerSecond = 400;

class inputRate {
 public:
  // The first window starts now.
  explicit inputRate(const base::Clock& clock, int max = kMaxInputsPerSecond);

  // Counts one input; true when it may be applied. A window ends once a full second has
  // passed since it started; the next input then starts a new one.
  bool allow();

 private:
  const base::Clock& clock_;
  std::mutex mu_;
  const int max_;
  int count_ = 0;            // guarded by mu_
  base::Duration window_{};  // start of the current window, a Monotonic reading; guarded by mu_
};

}  // namespace vls::session
