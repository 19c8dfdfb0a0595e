// The desktops of the interactive window station and the threads attached to them:
// GetProcessWindowStation, OpenDesktopW, OpenInputDesktop, GetUserObjectInformationW (UOI_NAME),
// SetThreadDesktop, GetThreadDesktop, CloseDesktop, and the desktop-switch event
// (SetWinEventHook of EVENT_SYSTEM_DESKTOPSWITCH, out of context, every process and thread).
//
// A thread's desktop is where its windows are made, where a GDI copy of the screen reads, and
// where SendInput injects; input sent from a thread whose desktop is not the input desktop is
// dropped, and so is input aimed at a window of a process with a higher integrity level than
// the sender's (window_processes.hpp). A thread starts on the process's startup desktop.
//
// The Linux backend (linux/desktops_linux.hpp) keeps each session's desktops in the session
// table: "Default" is the session's "display", "Winlogon" its "winlogon_display", an X server
// whose authority file ("winlogon_xauthority") root alone can read; the input desktop is the
// simulated one of input_desktop.hpp. Its desktop-switch callbacks run on a watcher thread of
// the backend, not on the installing thread's message loop (the agent's only callback adds to
// an atomic counter).
//
// Handles are opaque, 0 for none. Thread safety: any thread; SetThreadDesktop and
// GetThreadDesktop act on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

using DesktopHandle = uint64_t;
using WinEventHook = uint64_t;

inline constexpr std::string_view kInteractiveStation = "WinSta0";

// Desktop access rights.
inline constexpr uint32_t kDesktopReadObjects = 0x0001;
inline constexpr uint32_t kDesktopCreateWindow = 0x0002;
inline constexpr uint32_t kDesktopHookControl = 0x0008;
inline constexpr uint32_t kDesktopEnumerate = 0x0040;
inline constexpr uint32_t kDesktopWriteObjects = 0x0080;

// EVENT_SYSTEM_DESKTOPSWITCH.
inline constexpr uint32_t kEventSystemDesktopSwitch = 0x0020;

// UOI_NAME is read into 128 UTF-16 units: a longer name reads as none.
inline constexpr uint32_t kObjectNameBytes = 256;

class Desktops {
 public:
  virtual ~Desktops() = default;
  // The name of the process's window station; "" when it cannot be read.
  virtual std::string ProcessStationName() = 0;
  // OpenDesktopW(name, 0, FALSE, access) in the process's window station. A desktop that does
  // not exist is ErrNotExist, one the caller may not open ErrAccessDenied.
  virtual base::Result<DesktopHandle> OpenDesktop(std::string_view name, uint32_t access) = 0;
  // OpenInputDesktop(0, FALSE, access).
  virtual base::Result<DesktopHandle> OpenInputDesktop(uint32_t access) = 0;
  // The desktop's UOI_NAME; "" when it cannot be read or needs more than kObjectNameBytes.
  virtual std::string DesktopName(DesktopHandle desktop) = 0;
  // Attaches the calling thread to the desktop (the handle stays the caller's to close).
  virtual base::Error SetThreadDesktop(DesktopHandle desktop) = 0;
  // GetThreadDesktop(GetCurrentThreadId()): a handle the caller does not close.
  virtual DesktopHandle ThreadDesktop() = 0;
  virtual base::Error CloseDesktop(DesktopHandle desktop) = 0;
  // Calls `on_switch` at each switch of the input desktop until unhooked.
  virtual base::Result<WinEventHook> WatchDesktopSwitches(std::function<void()> on_switch) = 0;
  // Once unhooked, the callback is never called again (a call under way has ended).
  virtual bool UnhookWinEvent(WinEventHook hook) = 0;
};

}  // namespace vls::platform
