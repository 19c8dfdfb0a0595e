// The Win32 backend of Processes: CreateProcessW with the raw command line, job objects.
#pragma once

#include <memory>

#include "agent/internal/platform/processes.hpp"

namespace vls::platform {

std::shared_ptr<Processes> NewWindowsProcesses();

}  // namespace vls::platform
