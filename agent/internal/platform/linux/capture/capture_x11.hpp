// The capture facilities of X11, on one display connection of their own.
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/cursors.hpp"
#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/monitors.hpp"
#include "agent/internal/platform/screen_copy.hpp"

namespace vls::platform {

struct CaptureX11 {
  std::shared_ptr<Monitors> monitors;
  std::shared_ptr<DesktopDuplication> desktop_duplication;
  std::shared_ptr<ScreenCopy> screen_copy;
  std::shared_ptr<Cursors> cursors;
};

// `display_name` empty: $DISPLAY. Nothing is opened before the first call that needs it.
CaptureX11 NewCaptureX11(std::string display_name);

}  // namespace vls::platform
