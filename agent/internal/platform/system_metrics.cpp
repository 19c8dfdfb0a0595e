/*
 * Answers a metric index from a fixed switch, asking the caller's functions for the screen size.
 */
#include "agent/internal/platform/system_metrics.hpp"

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {

int SystemMetric(int index, const std::function<int()>& screen_w,
                 const std::function<int()>& screen_h) {
  switch (index) {
    case kSmCxScreen:
      // Only the requested dimension's function runs, so the other isn't evaluated.
      return screen_w();
    case kSmCyScreen:
      return screen_h();
    case kSmCxIcon:
    case kSmCyIcon:
      return 32;
    case kSmCxSmIcon:
    case kSmCySmIcon:
      return 16;
    default:
      return 0;
  }
}

}  // namespace vls::platform
