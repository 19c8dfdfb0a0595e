// The Linux backend of the machine facts (see system_info.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/system_info.hpp"

namespace vls::platform {

std::shared_ptr<SystemInfo> NewLinuxSystemInfo();

}  // namespace vls::platform
