// The session UI's fonts: three GDI fonts of the banner and four drawing-kit fonts of the
// dialog, made when the UI thread starts and freed at its end.
#pragma once

#include "agent/internal/session/ui/ui_state.hpp"

namespace vls::session {

// "Segoe UI" of `pixels` em height and `weight`, ClearType, the default character set.
platform::Hfont createFont(platform::Gdi& gdi, int pixels, int weight);

// The fonts of `st` at its scale and at `dpi` (read again from the system for the kit's).
void makeFonts(uiState& st, int dpi);
void freeFonts(uiState& st);

}  // namespace vls::session
