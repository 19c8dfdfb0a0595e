// The Linux backend of the environment: the variables of this process (see environment.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/environment.hpp"

namespace vls::platform {

std::shared_ptr<Environment> NewLinuxEnvironment();

}  // namespace vls::platform
