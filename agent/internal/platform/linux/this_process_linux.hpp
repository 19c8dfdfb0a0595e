/*
 * Hands out the Linux backend of ThisProcess through its interface alone.
 */
#pragma once

#include <memory>

#include "agent/internal/platform/this_process.hpp"

namespace vls::platform {

std::shared_ptr<ThisProcess> NewLinuxThisProcess();

}  // namespace vls::platform
