/*
 * Defines the no-match error and recognises a frame time-out by its FailedCall's code, whichever
 * call that error names.
 */
#include "agent/internal/platform/desktop_duplication.hpp"

namespace vls::platform {

const base::Error ErrNoDuplicableOutput =
    base::New("no output attached with exactly this rectangle, unrotated and unscaled");

bool IsFrameTimeout(const base::Error& err) {
  const FailedCall* failed = base::As<FailedCall>(err);
  return failed && failed->code() == kDxgiErrorWaitTimeout;
}

}  // namespace vls::platform
