// The Win32 backend of Monitors: EnumDisplayMonitors with GetMonitorInfoW, GetSystemMetrics.
#pragma once

#include <memory>

#include "agent/internal/platform/monitors.hpp"

namespace vls::platform {

std::shared_ptr<Monitors> NewWindowsMonitors();

}  // namespace vls::platform
