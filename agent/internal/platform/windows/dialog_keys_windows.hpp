// The Enter key of IsDialogMessage as the facility defines it, where Windows' own differs:
// Windows sends IDOK even when an owner-drawn button has the focus (it counts only standard push
// buttons as such) and even while the control with id 1 is disabled.
#pragma once

#include <windows.h>

namespace vls::platform {

// Handles `msg` when it is Enter for a window of `main`'s tree and the focused control does not
// take Enter itself: a focused push button (owner-drawn included) is clicked, its parent getting
// BN_CLICKED; otherwise, while the control with id 1 is disabled, nothing happens. True when
// handled; false leaves the message to IsDialogMessageW (which sends IDOK).
bool HandleEnterKey(HWND main, const MSG& msg);

}  // namespace vls::platform
