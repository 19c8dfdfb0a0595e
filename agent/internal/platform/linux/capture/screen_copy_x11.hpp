// The GDI copy on X11 (screen_copy.hpp): the part of the rectangle inside the root window (black
// elsewhere), read through a MIT-SHM segment kept from one copy to the next (GetImage when the
// server cannot share memory with us), the cursor composited from its XFixes image. Failures
// name the GDI call they stand for: no display GetDC, a refused GetImage BitBlt, a short image
// GetDIBits.
#pragma once

#include <memory>

#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"
#include "agent/internal/platform/screen_copy.hpp"

namespace vls::platform {

std::shared_ptr<ScreenCopy> NewScreenCopyX11(std::shared_ptr<CaptureConnectionX11> connection);

}  // namespace vls::platform
