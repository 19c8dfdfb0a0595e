// Desktop duplication for one capture rectangle: the system's duplication, whether it has
// delivered an image yet, and the cursor drawn into its images.
//
// Thread safety: none; it belongs to the capture thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/session/capture/cursor_compositor.hpp"
#include "agent/internal/session/capture/screens.hpp"
#include "base/result.hpp"

namespace vls::session {

class DuplicationState {
 public:
  DuplicationState(Area area, std::unique_ptr<platform::OutputDuplication> duplication,
                   std::shared_ptr<platform::Cursors> cursors)
      : area_(area), duplication_(std::move(duplication)), compositor_(std::move(cursors)) {}

  const Area& area() const { return area_; }
  // An image has been copied since the duplication was made.
  bool ready() const { return ready_; }
  CursorCompositor& compositor() { return compositor_; }

  // A new desktop image into `image` (the area's width × height pixels), if there is one: true
  // when copied, false when the desktop did not change (or only the pointer moved). Never waits.
  // Errors are the texts of capture_errors.hpp.
  base::Result<bool> Acquire(std::span<std::uint8_t> image);

 private:
  Area area_;
  std::unique_ptr<platform::OutputDuplication> duplication_;
  CursorCompositor compositor_;
  bool ready_ = false;
};

}  // namespace vls::session
