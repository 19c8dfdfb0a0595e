// The Win32 backend of Volumes: the volume management API (GetLogicalDriveStringsW,
// GetDiskFreeSpaceExW...).
#pragma once

#include <memory>

#include "agent/internal/platform/volumes.hpp"

namespace vls::platform {

std::shared_ptr<Volumes> NewWindowsVolumes();

}  // namespace vls::platform
