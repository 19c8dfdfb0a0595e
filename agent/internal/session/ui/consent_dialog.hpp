// The consent dialog: asks the user whether the technician may see (or control) the desktop,
// with a countdown that refuses by itself. Painted with the drawing kit; on the UI thread.
#pragma once

#include "agent/internal/session/ui/ui_state.hpp"

namespace vls::session {

// Creates and shows the dialog (480 x 304 units, topmost, centred and one third down) with its
// buttons "Refuser" (2) and "Autoriser" (1) and its countdown timer. When the dialog cannot
// be made: decision 3 and the quit message.
void showConsent(uiState& st);

// WM_PAINT of the dialog.
void paintConsent(uiState& st, platform::Hwnd hwnd);

// The countdown's WM_TIMER: one second less; at 0 decision 2 and the dialog ends.
void countdownTick(uiState& st);

// The share of the countdown left, in [0, 1]: remaining / the timeout in seconds (a timeout
// of 0 or less counts as 1 s).
double countdownFraction(int remaining, base::Duration timeout);

}  // namespace vls::session
