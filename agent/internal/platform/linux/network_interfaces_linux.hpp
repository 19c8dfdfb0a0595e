// The Linux backend of the interface list (getifaddrs; see network_interfaces.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/network_interfaces.hpp"

namespace vls::platform {

std::shared_ptr<NetworkInterfaces> NewLinuxNetworkInterfaces();

}  // namespace vls::platform
