// The shell's notification area (Shell_NotifyIconW), the global hot keys (RegisterHotKey) and
// the messages registered by name (RegisterWindowMessageW), which is how the shell tells every
// window that it (re)started: "TaskbarCreated".
//
// An icon belongs to a window and an id. Its events come to that window's queue as posted
// messages: the callback message, wParam the icon's id, lParam the mouse message on the icon
// (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDBLCLK) or the
// balloon's event (kNinBalloonUserClick, kNinBalloonTimeout), as Windows does for icons of the
// original version (no NIM_SETVERSION). A hot key pressed anywhere comes as WM_HOTKEY to the
// window that registered it, wParam its id, lParam the modifiers (low word) and the virtual key
// (high word).
//
// The Linux backend works on the X display the program's windows use, on a connection of its
// own (opened at the first call that needs it):
// - an icon is a small window of its own docked into the tray host through the freedesktop
//   system-tray protocol (a client owning the selection _NET_SYSTEM_TRAY_S<screen>, the
//   SYSTEM_TRAY_REQUEST_DOCK message, _XEMBED_INFO); NIM_ADD fails while no client owns the
//   selection. The tip is the icon window's WM_NAME and _NET_WM_NAME. Presses and releases of
//   buttons 1 and 3 on it are the left and right mouse messages, two presses of button 1 within
//   500 ms a WM_LBUTTONDBLCLK;
// - a balloon is an unmanaged window of 320 x 80 pixels next to the icon, its title in WM_NAME
//   and _NET_WM_NAME and its text in the UTF-8 property _VELISTO_BALLOON_TEXT: a click on it
//   gives kNinBalloonUserClick and removes it; 10 s after it showed it goes away with
//   kNinBalloonTimeout; a new balloon of the same icon replaces it;
// - a new tray host is announced by the selection's MANAGER message on the root window: the
//   icons docked to another host are forgotten (that host is gone) and "TaskbarCreated" is
//   posted to every window that ever had an icon;
// - a hot key is an XGrabKey on the root window of its key with its modifiers (also with Lock
//   and NumLock); a combination another client grabbed first is kErrorHotkeyAlreadyRegistered.
//   Keys: the letters A to Z and the digits (their places on a US keyboard).
// Without a display an icon cannot be added and a hot key cannot be registered
// (kErrorDeviceNotAvailable).
//
// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/platform/ui_types.hpp"
#include "base/errors.hpp"

#ifdef _WIN32
#undef RegisterWindowMessage
#endif

namespace vls::platform {

// Shell_NotifyIconW's operations.
inline constexpr std::uint32_t kNimAdd = 0;
inline constexpr std::uint32_t kNimModify = 1;
inline constexpr std::uint32_t kNimDelete = 2;

// NOTIFYICONDATAW's flags: which members count.
inline constexpr std::uint32_t kNifMessage = 0x01;
inline constexpr std::uint32_t kNifIcon = 0x02;
inline constexpr std::uint32_t kNifTip = 0x04;
inline constexpr std::uint32_t kNifInfo = 0x10;

// The balloon's icon (InfoFlags).
inline constexpr std::uint32_t kNiifInfo = 0x01;
inline constexpr std::uint32_t kNiifUser = 0x04;
inline constexpr std::uint32_t kNiifLargeIcon = 0x20;

// The balloon's events, in the callback's lParam.
inline constexpr std::uint32_t kNinBalloonTimeout = 0x0404;    // WM_USER + 4
inline constexpr std::uint32_t kNinBalloonUserClick = 0x0405;  // WM_USER + 5

// RegisterHotKey's modifiers and its message.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;
inline constexpr std::uint32_t kWmHotkey = 0x0312;

// The key combination is held by another program (ERROR_HOTKEY_ALREADY_REGISTERED).
inline constexpr std::uint32_t kErrorHotkeyAlreadyRegistered = 1409;
// The hot key was not registered by this window and id (ERROR_HOTKEY_NOT_REGISTERED).
inline constexpr std::uint32_t kErrorHotkeyNotRegistered = 1419;

// The members of NOTIFYICONDATAW the program sets. Texts are cut to their arrays' sizes by the
// backend: the tip to 127 UTF-16 units, the balloon's text to 255 and its title to 63.
struct NotifyIconData {
  Hwnd Window{};
  std::uint32_t Id = 0;
  std::uint32_t Flags = 0;  // kNif*
  std::uint32_t CallbackMessage = 0;
  Hicon Icon{};
  std::string Tip;
  std::string InfoText;  // with kNifInfo: the balloon (an empty text removes the shown one)
  std::string InfoTitle;
  std::uint32_t InfoFlags = 0;  // kNiif*
  Hicon BalloonIcon{};          // with kNiifUser
};

// `text` as a fixed UTF-16 array of `units` units holds it: cut to at most that many, the cut
// falling before a surrogate pair rather than inside it. The backends cut the texts with it.
std::string CutToUTF16Units(std::string_view text, std::size_t units);

class NotificationArea {
 public:
  virtual ~NotificationArea() = default;

  // NIM_ADD (fails when the window already has an icon of that id, or no shell takes it),
  // NIM_MODIFY and NIM_DELETE (fail when there is no such icon): whether the shell did it.
  virtual bool ShellNotifyIcon(std::uint32_t operation, const NotifyIconData& data) = 0;

  // The key `virtual_key` with `modifiers` (kMod*) anywhere on the desktop, for the calling
  // thread's window. kErrorHotkeyAlreadyRegistered when another program (or this window with
  // another id) holds it.
  virtual base::Error RegisterHotKey(Hwnd hwnd, int id, std::uint32_t modifiers,
                                     std::uint32_t virtual_key) = 0;
  virtual base::Error UnregisterHotKey(Hwnd hwnd, int id) = 0;

  // The message id of `name`, from 0xC000 to 0xFFFF: the same for every caller of the desktop
  // on Windows, of the process on Linux (its backend posts the only registered message it
  // knows of, "TaskbarCreated", itself). Names compare without regard to case; 0 on failure.
  virtual std::uint32_t RegisterWindowMessage(std::string_view name) = 0;
};

}  // namespace vls::platform
