// The controls the X11 window system draws itself, as Windows' user32 and common controls do:
// the "BUTTON" class (owner drawn), the "EDIT" class (one and multi-line), the dialog keys of
// IsDialogMessage, popup menus and message boxes. Written over UserInterface and Gdi like any
// window of the program, plus the ControlHost for what Windows keeps inside user32.
//
// Made once by the window system, which registers the classes at its start and forwards the
// calls below; the menus and boxes run their nested loops through the same UserInterface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/linux/ui/control_host.hpp"
#include "agent/internal/platform/user_interface.hpp"

namespace vls::platform {

class BuiltInControls {
 public:
  virtual ~BuiltInControls() = default;

  // RegisterClassEx of "BUTTON" and "EDIT" on `ui`.
  virtual base::Error RegisterClasses() = 0;

  virtual bool IsDialogMessage(Hwnd main, Msg& msg) = 0;
  // The text a control keeps itself (an EDIT's), read from any thread; none for the other
  // windows, whose text is their title.
  virtual std::optional<std::string> OwnText(Hwnd hwnd) = 0;

  virtual base::Result<Hmenu> CreatePopupMenu() = 0;
  virtual bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                          std::string_view text) = 0;
  virtual bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) = 0;
  virtual int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                             Hwnd owner) = 0;
  virtual bool DestroyMenu(Hmenu menu) = 0;

  // A box on the display (the window system answers the no-display case itself).
  virtual int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                         std::uint32_t flags) = 0;
};

std::unique_ptr<BuiltInControls> NewBuiltInControls(UserInterface& ui, Gdi& gdi, ControlHost& host);

}  // namespace vls::platform
