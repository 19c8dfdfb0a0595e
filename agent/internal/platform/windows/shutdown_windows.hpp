// The Win32 backend of Shutdown: AdjustTokenPrivileges and InitiateSystemShutdownExW.
#pragma once

#include <memory>

#include "agent/internal/platform/shutdown.hpp"

namespace vls::platform {

std::shared_ptr<Shutdown> NewWindowsShutdown();

}  // namespace vls::platform
