// The Win32 backend of Registry: the registry API (RegCreateKeyExW, RegQueryValueExW...), 64-bit
// view.
#pragma once

#include <memory>

#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

std::shared_ptr<Registry> NewWindowsRegistry();

}  // namespace vls::platform
