// The Linux backend of UserInterface: windows on an X display (xcb), their messages, queues and
// timers, input through the pointer and xkbcommon, painting through GdiX11, and the ControlHost
// the built-in controls are written against.
//
// Top-level windows are X windows, children X subwindows; a window's client area is its whole X
// window (no frame of our own: a window manager adds its frame outside). Handles are the
// backend's own, never X ids; a window of another process found by FindWindow has a handle of
// its own kind, which PostMessage reaches with an X ClientMessage.
//
// Threads: one thread of the backend reads the connection's events and routes each to the
// queue of the thread owning its window (see the header comment of user_interface.hpp for the
// rest).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/linux/ui/built_in_controls.hpp"
#include "agent/internal/platform/linux/ui/control_host.hpp"
#include "agent/internal/platform/linux/ui/gdi_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "base/clock.hpp"

namespace vls::platform {

struct X11UserInterfaceOptions {
  // The display to open at the first call needing one; empty: $DISPLAY.
  std::string display_name;
  // The connection to share (with GdiX11); null: one of its own on display_name.
  std::shared_ptr<X11Connection> connection;
  // The clock of the timers; null: base::SystemClock().
  const base::Clock* clock = nullptr;
  // The DCs of BeginPaint and GetDC; null: they give none.
  std::shared_ptr<GdiX11> gdi;
  // Makes the built-in controls (NewBuiltInControls); null: no "BUTTON" and "EDIT" classes, the
  // menu calls fail, IsDialogMessage only dispatches and MessageBox on a display answers 0.
  std::function<std::unique_ptr<BuiltInControls>(UserInterface&, Gdi&, ControlHost&)> controls;
};

class X11UserInterface : public UserInterface, public ControlHost {
 public:
  // The X window of a window of this process; 0 for none. For tests.
  virtual xcb_window_t XWindowOf(Hwnd hwnd) = 0;
};

std::shared_ptr<X11UserInterface> NewX11UserInterface(X11UserInterfaceOptions options);

// The program's "APP" icon, registered at its start: a square RGBA image (4 bytes a pixel,
// rows top-down). LoadIcon(instance, "APP") then answers it, and top-level windows whose class
// has it show it (_NET_WM_ICON); before any registration "APP" is not found.
void RegisterAppIcon(int width, int height, std::vector<std::uint8_t> rgba);

}  // namespace vls::platform
