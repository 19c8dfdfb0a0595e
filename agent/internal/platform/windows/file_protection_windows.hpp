// The Win32 backend of the folder protection and of the deletions at restart (see
// file_protection.hpp).
#pragma once

#include <memory>

#include "agent/internal/platform/file_protection.hpp"

namespace vls::platform {

std::shared_ptr<FileProtection> NewWindowsFileProtection();

}  // namespace vls::platform
