// Popup menus: the menus made by CreatePopupMenu and AppendMenu, and TrackPopupMenu showing
// one in a window of a private class (a WS_POPUP, topmost tool window: override-redirect on
// X) with a nested message loop until an item is chosen or the menu dismissed.
//
// While the menu is up it has the mouse capture, so a press outside it dismisses it; the
// thread's key presses (whichever of its windows has the focus, which the menu leaves
// where it is) go to it (Up, Down, Enter, Escape; Alt closes it too), every other
// message is dispatched as usual, so the thread's other windows go on being served. WM_QUIT
// ends the menu and is posted again for the outer loop.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "agent/internal/platform/linux/ui/control_windows.hpp"
#include "agent/internal/platform/linux/ui/menu_model.hpp"
#include "base/result.hpp"

namespace vls::platform {

class PopupMenus {
 public:
  static constexpr const char* kClassName = "VlsPopupMenu";

  explicit PopupMenus(ControlServices services) : s_(services) {}

  base::Result<Hmenu> Create();
  bool Append(Hmenu menu, std::uint32_t flags, std::uintptr_t id, std::string_view text);
  bool SetDefault(Hmenu menu, std::uint32_t id);
  bool Destroy(Hmenu menu);
  int Track(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y, Hwnd owner);

  LResult Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l);

 private:
  struct Session {
    MenuModel model;
    MenuLayout layout;
    std::uint32_t flags = 0;
    Hfont normal{};
    Hfont bold{};
    bool done = false;
    std::optional<std::uintptr_t> chosen;
  };
  struct SessionRef {
    Session* session = nullptr;
  };

  MenuLayout Measure(Session& session);
  // The menu's own handling of a message of the nested loop; false to dispatch it.
  bool Input(Hwnd menu_window, Session& session, const Msg& msg);
  void Paint(Hwnd hwnd, Session& session);

  ControlServices s_;
  std::mutex mu_;
  std::unordered_map<std::uintptr_t, MenuModel> menus_;
  std::uintptr_t next_menu_ = 0x10000;
  WindowStates<SessionRef> sessions_;
};

}  // namespace vls::platform
