// The window procedures of the classes the program registers. Windows calls one WNDPROC for
// every such class; it finds the class's WindowProc by the class atom (once per window, then
// kept in the window's extra bytes) and calls it. The built-in classes ("BUTTON", "EDIT") keep
// Windows' own procedures.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "agent/internal/platform/user_interface.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

// RegisterClassExW of `c`, its procedure served through the common WNDPROC: the class atom.
base::Result<std::uint16_t> RegisterWindowClass(const WindowClass& c);

// UnregisterClassW; the class's procedure is forgotten once Windows has let the class go.
base::Error UnregisterWindowClass(std::string_view name, Hinstance instance);

// Whether the procedure of a window being created on this thread refused its creation
// (WM_NCCREATE answering FALSE, WM_CREATE -1) since the last call: Windows then fails
// CreateWindowExW without an error code, as it does when no window driver is running.
bool TakeCreationRefused();

}  // namespace vls::platform
