/*
 * Builds the four X11 capture facilities around one shared connection, so that versions are
 * announced once and damage events are collected in one place.
 */
#include "agent/internal/platform/linux/capture/capture_x11.hpp"

#include <utility>

#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"
#include "agent/internal/platform/linux/capture/cursors_x11.hpp"
#include "agent/internal/platform/linux/capture/desktop_duplication_x11.hpp"
#include "agent/internal/platform/linux/capture/monitors_x11.hpp"
#include "agent/internal/platform/linux/capture/screen_copy_x11.hpp"

namespace vls::platform {

CaptureX11 NewCaptureX11(std::string display_name) {
  std::shared_ptr<CaptureConnectionX11> connection =
      NewCaptureConnectionX11(std::move(display_name));
  // The pointer is passed without std::move, as each later call still needs it.
  return {NewMonitorsX11(connection), NewDesktopDuplicationX11(connection),
          NewScreenCopyX11(connection), NewCursorsX11(connection)};
}

}  // namespace vls::platform
