/*
 * Reads the capture variable into a function-local static, so later changes of the environment
 * have no effect.
 */
#include "agent/internal/session/capture/capture_mode.hpp"

#include <cstdlib>
#include <string>

namespace vls::session {

bool GdiOnlyCapture() {
  static const bool gdi_only = [] {
    const char* value = std::getenv(std::string(kCaptureVariable).c_str());
    return value != nullptr && GdiOnlyValue(value);
  }();
  return gdi_only;
}

}  // namespace vls::session
