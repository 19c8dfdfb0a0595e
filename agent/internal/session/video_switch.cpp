/*
 * Reads the variable into a function-local static, so later changes to the environment have no
 * effect.
 */
#include "agent/internal/session/video_switch.hpp"

#include <cstdlib>
#include <string>

namespace vls::session {

bool VideoSwitchedOff() {
  static const bool off = [] {
    const char* value = std::getenv(std::string(kVideoVariable).c_str());
    return value != nullptr && VideoOffValue(value);
  }();
  return off;
}

}  // namespace vls::session
