// The Win32 backend of ThisProcess: GetModuleFileNameW, the token, the priority class, the console.
#pragma once

#include <memory>

#include "agent/internal/platform/this_process.hpp"

namespace vls::platform {

std::shared_ptr<ThisProcess> NewWindowsThisProcess();

}  // namespace vls::platform
