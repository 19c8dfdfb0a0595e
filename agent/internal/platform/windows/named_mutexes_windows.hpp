// The Win32 backend of named mutexes (see named_mutexes.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/named_mutexes.hpp"

namespace vls::platform {

std::shared_ptr<NamedMutexes> NewWindowsNamedMutexes();

}  // namespace vls::platform
