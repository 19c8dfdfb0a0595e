/*
 * Wraps a text in a shared CaptureError carried by a base::Error.
 */
#include "agent/internal/session/encode/capture_error.hpp"

#include <memory>

namespace vls::session {

base::Error captureError(std::string text) {
  return base::Error(std::make_shared<CaptureError>(std::move(text)));
}

}  // namespace vls::session
