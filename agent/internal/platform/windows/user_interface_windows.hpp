// The Win32 backend of UserInterface: user32 (and dwmapi), bound at run time at first use
// (ui_functions_windows.hpp), with text in UTF-8 and failures as SystemErrors.
//
// Where Windows differs from the facility's contract, the backend keeps the contract:
// - "no display" is a process whose window station is not visible (a service): CreateWindowEx
//   fails with kErrorDeviceNotAvailable and MessageBox writes "title : text" on standard error
//   (a box on an invisible desktop would wait for ever); so does a creation that Windows fails
//   without a code while the window's procedure accepted it (no window driver, as under a
//   headless wine), and a box that cannot be shown;
// - SendMessage to a window of another thread answers 0 without sending (Windows would block
//   until that thread serves it);
// - IsDialogMessage's Enter clicks the focused button (owner-drawn buttons, which Windows does
//   not count as push buttons) and sends nothing while the control with id 1 is disabled.
// Timers are Windows' own (its clock, not an injected one).
#pragma once

// Before the interface, which takes back the names windows.h makes macros.
#include <windows.h>

#include <memory>

#include "agent/internal/platform/user_interface.hpp"

namespace vls::platform {

std::shared_ptr<UserInterface> NewWindowsUserInterface();

}  // namespace vls::platform
