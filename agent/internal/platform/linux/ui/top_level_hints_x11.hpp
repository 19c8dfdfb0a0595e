// What a top-level window tells the window manager, from its Windows styles:
//   WM_CLASS             the class name (both parts), which FindWindow compares
//   _NET_WM_NAME/WM_NAME the title, UTF-8
//   WM_PROTOCOLS         WM_DELETE_WINDOW (the close box: WM_CLOSE when the window has a system
//                        menu; kept without one, as window managers kill clients lacking it)
//   _NET_WM_PID          the process, for GetWindowThreadProcessId
//   _MOTIF_WM_HINTS      no caption: no decorations; a caption without WS_SYSMENU: no close
//                        box or menu; without WS_MINIMIZEBOX: no minimize
//   WM_NORMAL_HINTS      the program's position, and a fixed size (Windows' windows here have
//                        no sizing border)
//   _NET_WM_WINDOW_TYPE  WS_EX_TOOLWINDOW: utility; WS_POPUP: dialog; else normal
//   _NET_WM_STATE        WS_EX_TOPMOST: above; WS_EX_TOOLWINDOW or WS_EX_NOACTIVATE: skip the
//                        taskbar
//   WM_HINTS             WS_EX_NOACTIVATE: never given the input focus
//   _NET_WM_ICON         the "APP" icon, when the class has it
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/internal/platform/linux/ui/x11_connection.hpp"
#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

struct TopLevelHints {
  std::string_view class_name;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  WinRect rect;                     // screen coordinates
  std::vector<std::uint32_t> icon;  // _NET_WM_ICON's value; empty: none
};

void SetTopLevelHints(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                      const TopLevelHints& hints);
void SetTitleProperty(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                      std::string_view title);
void SetSizeHints(xcb_connection_t* c, xcb_window_t window, const WinRect& rect);
// _VLS_CONTROL_ID of a child window: its control id, which other processes read for GetDlgItem.
void SetControlIdProperty(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window,
                          std::uintptr_t id);
// _NET_WM_STATE_ABOVE on or off: the property before the window is shown, a request to the
// window manager once it is (and the window raised).
void SetAbove(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t root, xcb_window_t window,
              bool above, bool shown, std::uint32_t ex_style);

}  // namespace vls::platform
