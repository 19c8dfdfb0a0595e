// The Win32 backend of ScreenCopy: GetDC of the screen, a compatible memory DC and bitmap,
// BitBlt with CAPTUREBLT, DrawIconEx of the cursor, GetDIBits.
#pragma once

#include <memory>

#include "agent/internal/platform/screen_copy.hpp"

namespace vls::platform {

std::shared_ptr<ScreenCopy> NewWindowsScreenCopy();

}  // namespace vls::platform
