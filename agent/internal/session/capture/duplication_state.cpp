#include "agent/internal/session/capture/duplication_state.hpp"

#include "agent/internal/session/capture/capture_errors.hpp"

namespace vls::session {

base::Result<bool> DuplicationState::Acquire(std::span<std::uint8_t> image) {
  base::Result<platform::DuplicationFrame> frame = duplication_->AcquireNextFrame();
  if (!frame) {
    if (platform::IsFrameTimeout(frame.error())) return false;
    return base::Fail(DuplicationError(frame.error()));
  }
  // The frame is released on every way out, so that the next step can acquire again.
  struct Release {
    platform::OutputDuplication& d;
    ~Release() { d.ReleaseFrame(); }
  } release{*duplication_};
  if (frame->last_present_time == 0) return false;
  if (base::Error err = duplication_->CopyFrame(image)) return base::Fail(DuplicationError(err));
  ready_ = true;
  compositor_.ImageReplaced();
  return true;
}

}  // namespace vls::session
