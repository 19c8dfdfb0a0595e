// The Win32 backend of SystemInfo: the system information calls (GlobalMemoryStatusEx,
// RtlGetVersion...).
#pragma once

#include <memory>

#include "agent/internal/platform/system_info.hpp"

namespace vls::platform {

std::shared_ptr<SystemInfo> NewWindowsSystemInfo();

}  // namespace vls::platform
