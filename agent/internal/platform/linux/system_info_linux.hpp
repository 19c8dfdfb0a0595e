// The Linux backend of the machine facts (see system_info.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/system_info.hpp"

namespace vls::platform {

// `registry` holds the stand-in of the product type; without one the system is a workstation.
std::shared_ptr<SystemInfo> NewLinuxSystemInfo(std::shared_ptr<Registry> registry = nullptr);

}  // namespace vls::platform
