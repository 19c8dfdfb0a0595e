// The banner shown at the top of the screen while a session runs: who sees the desktop since
// when, a live dot and the red "Terminer" button (control id 10). Plain GDI painting,
// double-buffered; it can be dragged sideways only and is raised again every 2 s. On the UI
// thread.
#pragma once

#include "agent/internal/session/ui/ui_state.hpp"

namespace vls::session {

// Creates and shows the banner with its stop button; false (and nothing left on the screen)
// when it cannot be made or is not visible afterwards.
bool showBanner(uiState& st);

// WM_PAINT of the banner, and WM_DRAWITEM of its stop button.
void paintBanner(uiState& st, platform::Hwnd hwnd);
void paintStop(uiState& st, const platform::DrawItemStruct& item);

// WM_WINDOWPOSCHANGING of the banner: a move keeps the top at banner_y and the window within
// [0, screen_w - width], the width being the current one when the size does not change.
void keepBannerPlace(platform::WindowPos& pos, int current_width, int screen_w, int banner_y);

}  // namespace vls::session
