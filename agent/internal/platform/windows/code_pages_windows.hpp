// The Win32 backend of CodePages: GetOEMCP and MultiByteToWideChar(CP_OEMCP).
#pragma once

#include <memory>

#include "agent/internal/platform/code_pages.hpp"

namespace vls::platform {

std::shared_ptr<CodePages> NewWindowsCodePages();

}  // namespace vls::platform
