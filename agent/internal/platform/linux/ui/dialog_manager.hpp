// IsDialogMessage: the dialog keys of a main window's tree (dialog_navigation.hpp's rules
// carried out on the windows) and the translation and dispatch of its other messages.
//
// Tab, Shift+Tab and the arrows move the focus (a control whose dialog code says
// DLGC_HASSETSEL, an edit, gets all of its text selected); Enter clicks the focused push
// button or sends WM_COMMAND(IDOK) to the main window, Escape WM_COMMAND(IDCANCEL), with the
// control of that id (or none) as lParam. A key the focus asks for through WM_GETDLGCODE is
// left to it. The keys handled are not translated, so their WM_CHAR never comes; a WM_CHAR of
// Tab, Enter or Escape that comes anyway goes to a focus wanting it only. The focus cues of
// the top-level window show from the first Tab, arrow or Alt.
#pragma once

#include <vector>

#include "agent/internal/platform/linux/ui/control_windows.hpp"
#include "agent/internal/platform/linux/ui/dialog_navigation.hpp"

namespace vls::platform {

class DialogManager {
 public:
  explicit DialogManager(ControlServices services) : s_(services) {}

  bool IsDialogMessage(Hwnd main, Msg& msg);

 private:
  bool InTree(Hwnd main, Hwnd hwnd);
  std::vector<DialogControl> ControlsOf(Hwnd main, Hwnd focus, std::uint32_t focus_code);
  // Handles a key down of the dialog keys; false when it is not one.
  bool DialogKey(Hwnd main, Msg& msg);
  void MoveFocus(Hwnd to);
  void Command(Hwnd main, const std::vector<DialogControl>& controls, std::uint16_t id);

  ControlServices s_;
};

}  // namespace vls::platform
