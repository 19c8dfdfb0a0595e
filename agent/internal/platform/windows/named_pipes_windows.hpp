// The Win32 backend of the named pipes: CreateNamedPipeW with the SDDL's security descriptor,
// overlapped I/O waited on beside a close event, so that deadlines and Close end any call.
#pragma once

#include <memory>

#include "agent/internal/platform/named_pipes.hpp"

namespace vls::platform {

std::shared_ptr<NamedPipes> NewWindowsNamedPipes();

}  // namespace vls::platform
