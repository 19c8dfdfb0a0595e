// The whole user-interface backend on X11, as the program and the tests above the platform use
// it: one display connection (opened at the first call needing it), GDI on it, the window
// system and its built-in controls.
#pragma once

#include <memory>
#include <string>

#include "agent/internal/platform/linux/ui/gdi_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_user_interface.hpp"
#include "base/clock.hpp"

namespace vls::platform {

struct X11Backend {
  std::shared_ptr<X11UserInterface> user_interface;
  std::shared_ptr<GdiX11> gdi;
};

// `display_name` empty: $DISPLAY (nothing is opened before a window, a DC of the screen or a
// box asks for it). `clock` null: the system clock; it must outlive the backend.
X11Backend NewX11Backend(std::string display_name, const base::Clock* clock = nullptr);

}  // namespace vls::platform
