// Monitors on X11 (monitors.hpp): RandR 1.5's monitors with their primary flag, the root
// window as the virtual screen. A server without RandR 1.5 shows one primary monitor, the root.
#pragma once

#include <memory>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"
#include "agent/internal/platform/monitors.hpp"

namespace vls::platform {

// The rectangles of the active monitors, in the server's order; empty without a display.
std::vector<MonitorInfo> MonitorsOfX11(CaptureConnectionX11& connection);
// The root window's rectangle; empty without a display.
WinRect RootRectOfX11(CaptureConnectionX11& connection);

std::shared_ptr<Monitors> NewMonitorsX11(std::shared_ptr<CaptureConnectionX11> connection);

}  // namespace vls::platform
