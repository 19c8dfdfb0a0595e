// The Win32 backend of HostNames: GetComputerNameExW.
#pragma once

#include <memory>

#include "agent/internal/platform/host_names.hpp"

namespace vls::platform {

std::shared_ptr<HostNames> NewWindowsHostNames();

}  // namespace vls::platform
