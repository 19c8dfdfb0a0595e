// How a help-desk window is made: the process's DPI, its class registered once per kind, its
// outer size from its client size, its place centred on the primary screen, its creation and
// its dark caption. Layout values are 96-DPI units times s = dpi / 96; sizes handed to the
// system are truncated to whole pixels. On the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/winui/window_messages.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {

// Makes the process system-DPI aware (SetProcessDpiAwarenessContext with the system-aware
// context where the system has it, else SetProcessDPIAware where it has that) and returns the
// system DPI: GetDpiForSystem where available and not 0, else LOGPIXELSY of the screen DC,
// else 96. Called once per process, by the tray or the assistance mode as they start.
int initDPI(platform::UserInterface& ui, platform::Gdi& gdi);

// Registers the class of a kind once per process with the kind's callback. The tray's class is
// bare (procedure, instance and name); the others have the program's "APP" icon (else the
// system's), the arrow cursor and no background brush. Failure: "RegisterClassEx: %w".
base::Error registerDeskClass(Desk& desk, WindowKind kind);

// Where a window of the given outer size goes on a screen: centred by integer division, y not
// above the screen's top; x likewise only for the requests window (the other kinds keep a
// negative x).
platform::WinPoint centredOrigin(WindowKind kind, int screen_w, int screen_h, int outer_w,
                                 int outer_h);

struct DeskWindowSpec {
  WindowKind Kind = WindowKind::kHelpForm;
  std::string Title;
  std::uint32_t Style = 0;
  std::uint32_t ExStyle = 0;
  double ClientW = 0;  // 96-DPI units
  double ClientH = 0;
  double Scale = 1;  // s
};

// Steps 2 to 6 of every window's creation: the class registered, the outer size (the client
// size times s, truncated, through AdjustWindowRectEx), centred on the primary screen,
// CreateWindowEx (failure: "CreateWindowEx: %w"), the handle stored in `record`, and the dark
// caption. `record` is the kind's live window already.
base::Result<platform::Hwnd> createDeskWindow(Desk& desk, DeskWindow& record,
                                              const DeskWindowSpec& spec);

// The whole creation of a window whose fonts are in `common`: createDeskWindow, then `build`
// for its child controls. When the window cannot be made its fonts are closed; when a child
// cannot, the window is destroyed (its WM_NCDESTROY then closes them). A form without its
// controls cannot be used, so either failure fails the opening.
base::Error createDeskWindowWith(Desk& desk, DeskWindow& record, const DeskWindowSpec& spec,
                                 winui::CommonMessages& common,
                                 const std::function<base::Error()>& build);

// The WM_NCDESTROY of a window of a kind: its fonts closed, its handle 0, and the kind's live
// variable cleared when it still names this record.
void endDeskWindow(Desk& desk, WindowKind kind, DeskWindow& record, winui::CommonMessages& common);

}  // namespace vls::helpdesk
