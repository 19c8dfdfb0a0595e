// The Win32 backend of DesktopDuplication: DXGI 1.2 output duplication on a Direct3D 11 device
// of the output's adapter, with a staging texture that the CPU reads. CreateDXGIFactory1 and
// D3D11CreateDevice are found by name at the first duplication (a system without them gets the
// lookup's error).
#pragma once

#include <memory>

#include "agent/internal/platform/desktop_duplication.hpp"

namespace vls::platform {

std::shared_ptr<DesktopDuplication> NewWindowsDesktopDuplication();

}  // namespace vls::platform
