/*
 * Counts inputs in fixed windows, so with the default limit 400 late in one window and 400 early
 * in the next all pass.
 */
#include "agent/internal/session/transport/relay_input_rate.hpp"

namespace vls::session {

inputRate::inputRate(const base::Clock& clock, int max)
    : clock_(clock), max_(max), window_(clock.Monotonic()) {}

bool inputRate::allow() {
  std::lock_guard lock(mu_);
  base::Duration now = clock_.Monotonic();
  if (now - window_ > std::chrono::nanoseconds(999'999'999)) {
    window_ = now;
    count_ = 0;
  }
  ++count_;
  return count_ <= max_;
}

}  // namespace vls::session
