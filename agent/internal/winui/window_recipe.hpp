// How every window of the program is built: its class registered once per process, the window
// created centred on the screen with the title bar or corners of the desktop window manager,
// and its owner-drawn buttons made and registered. The answers of its window procedure are in
// window_messages.hpp, its message loop in message_loop.hpp.
//
// A window lives on one thread, locked to its operating-system thread, and all of this is
// called there. Layout values are 96-DPI units times the window's scale s = system DPI / 96.
#pragma once

#include <cstdint>
#include <string>

#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/kit.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::winui {

// Registers the class of a kind of window the first time it is asked for in the process: style
// 0, proc, the module, the program's "APP" icon (else the standard application icon), the
// arrow cursor and no background brush (the paint covers everything). Later calls for the same
// name do nothing. Failure: "RegisterClassEx: <the system's error>".
base::Error RegisterWindowClass(Kit& kit, const std::string& name, platform::WindowProc proc);

// A top-level window of a registered class, its outer size in device pixels.
struct WindowSpec {
  std::uint32_t ExStyle = 0;
  std::string ClassName;
  std::string Title;
  std::uint32_t Style = 0;
  int Width = 0;
  int Height = 0;
  std::intptr_t Param = 0;  // CREATESTRUCT's CreateParams
};

// Creates the window centred on the screen ((screen - size) / 2 in integers on each axis),
// then gives a captioned window (kWsCaption) the dark title bar and a borderless one (neither
// caption nor border) rounded corners. Failure: "CreateWindowEx: <the system's error>".
base::Result<platform::Hwnd> CreateCentredWindow(Kit& kit, const WindowSpec& spec);

// Where an owner-drawn button goes: its control id and its visible face in 96-DPI units.
struct ButtonSpec {
  std::uintptr_t Id = 0;
  Rect Face;
  bool Group = false;  // starts a group of the dialog keys' arrows (WS_GROUP)
};

// Where the window of a button goes, in device pixels: its face grown by 3 units on every side
// times s, so that the drawing has room for the focus halo.
Rect ButtonBounds(const Rect& face, double s);

// Creates b as an owner-drawn "BUTTON" child of parent (child, visible, tab stop), gives it
// font with WM_SETFONT, moves it to ButtonBounds of its face, sets b.Hwnd and registers b in
// buttons. Failure: "CreateWindowEx: <the system's error>", with nothing registered.
base::Error AddButton(Kit& kit, platform::Hwnd parent, Buttons& buttons, Button& b,
                      const ButtonSpec& spec, const Font& font, double s);

}  // namespace vls::winui
