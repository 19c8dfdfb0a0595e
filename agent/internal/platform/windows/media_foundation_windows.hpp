// The Win32 backend of the media framework (see media_foundation.hpp): mfplat.dll's functions
// bound by name at first use, ole32's apartment calls, and thin owners of the COM interfaces
// that release them when dropped.
#pragma once

#include <memory>

#include "agent/internal/platform/media_foundation.hpp"

namespace vls::platform {

std::shared_ptr<MediaFoundation> NewWindowsMediaFoundation();

}  // namespace vls::platform
