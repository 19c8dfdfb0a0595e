// Desktop duplication on X11 (desktop_duplication.hpp): an output is a RandR monitor whose
// rectangle equals the area, every CRTC showing part of it neither rotated, reflected nor
// transformed; the duplication is one MIT-SHM segment of the area's size and a DAMAGE object on
// the root window. Failures: no display "CreateDXGIFactory1", no MIT-SHM or DAMAGE
// "DuplicateOutput" (DXGI_ERROR_UNSUPPORTED), a broken connection "AcquireNextFrame"
// (DXGI_ERROR_ACCESS_LOST), a refused image "Map" (E_FAIL).
#pragma once

#include <memory>

#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"

namespace vls::platform {

std::shared_ptr<DesktopDuplication> NewDesktopDuplicationX11(
    std::shared_ptr<CaptureConnectionX11> connection);

}  // namespace vls::platform
