// The session UI's DPI: the process made DPI aware, and the system DPI its layout is scaled by.
#pragma once

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/user_interface.hpp"

namespace vls::session {

// Per-monitor awareness (v2) where the system has it and accepts it, else the older
// system-wide awareness.
void setDPIAware(platform::UserInterface& ui);

// GetDpiForSystem where it exists and answers, else LOGPIXELSY of the screen DC, else 96.
int systemDPI(platform::UserInterface& ui, platform::Gdi& gdi);

// The UI scale s = DPI / 96: one value for the process, written by each UI thread as it
// starts (threads of one process write the same value).
void setUIScale(double s);
double uiScale();

}  // namespace vls::session
