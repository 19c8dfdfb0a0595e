// The Win32 backend of NetworkInterfaces: GetAdaptersAddresses.
#pragma once

#include <memory>

#include "agent/internal/platform/network_interfaces.hpp"

namespace vls::platform {

std::shared_ptr<NetworkInterfaces> NewWindowsNetworkInterfaces();

}  // namespace vls::platform
