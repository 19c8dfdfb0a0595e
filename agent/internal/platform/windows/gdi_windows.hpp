// The Win32 backend of Gdi: gdi32, user32's FillRect and DrawTextW, and msimg32's GradientFill,
// bound at run time at first use (ui_functions_windows.hpp), with text in UTF-8.
#pragma once

// Before the interface, which takes back the names windows.h makes macros.
#include <windows.h>

#include <memory>

#include "agent/internal/platform/gdi.hpp"

namespace vls::platform {

std::shared_ptr<Gdi> NewWindowsGdi();

}  // namespace vls::platform
