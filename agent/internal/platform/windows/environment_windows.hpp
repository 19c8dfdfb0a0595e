// The Win32 backend of Environment: the process environment block (GetEnvironmentVariableW,
// GetEnvironmentStringsW).
#pragma once

#include <memory>

#include "agent/internal/platform/environment.hpp"

namespace vls::platform {

std::shared_ptr<Environment> NewWindowsEnvironment();

}  // namespace vls::platform
