// The Win32 backend of Cursors: GetCursorInfo, GetIconInfo with GetObjectW of its bitmaps,
// LoadCursorW, and a canvas of a memory DC with a DIB section drawn on with DrawIconEx.
#pragma once

#include <memory>

#include "agent/internal/platform/cursors.hpp"

namespace vls::platform {

std::shared_ptr<Cursors> NewWindowsCursors();

}  // namespace vls::platform
