// The windows of the input desktop and the processes behind them, as far as the elevation check
// needs them: WindowFromPoint, GetAncestor(GA_ROOT), GetForegroundWindow, GetCursorPos,
// GetWindowThreadProcessId, and a process's integrity level (the last sub-authority of the
// TokenIntegrityLevel SID of its token, opened with PROCESS_QUERY_LIMITED_INFORMATION and
// TOKEN_QUERY): 0x1000 low, 0x2000 medium, 0x3000 high, 0x4000 system.
//
// Windows are opaque handles, 0 for none. The listing calls (FindWindowExW over the top-level
// windows of a class, IsWindowVisible, GetDlgItem) see the windows of the caller's desktop, of
// every process.
//
// The Linux backend reads the display it was made for (opened at the first call; without one
// there is no window, no cursor and no integrity of another process): windows are X windows,
// the deepest mapped one at a point, its root ancestor the top-level window (the child of the
// root holding it; the root itself is the desktop's window), the foreground window the input
// focus (none when it is the root or "pointer root"), the cursor the pointer's place on the
// root, and a window's process the client that made it, by the X-Resource extension (0 for the
// root, the server's own, and when the server does not know the client's process). A process's
// integrity comes from a simulated label: the file <platform root>/integrity/<process id> holds the
// level as a number (decimal, or hexadecimal after "0x"); without a file the level is medium; a
// process that does not exist is ErrNotExist, a file that cannot be read or does not hold a number
// from 0 to 0xFFFFFFFF ErrAccessDenied. A top-level window's class is the class part of its
// WM_CLASS, a window is visible when it is viewable (mapped with all its ancestors), and a child
// window's control id is its _VLS_CONTROL_ID property (the window system sets it on the children
// it makes).
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

inline constexpr uint32_t kIntegrityLow = 0x1000;
inline constexpr uint32_t kIntegrityMedium = 0x2000;
inline constexpr uint32_t kIntegrityHigh = 0x3000;
inline constexpr uint32_t kIntegritySystem = 0x4000;

using WindowHandle = uint64_t;

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class WindowProcesses {
 public:
  virtual ~WindowProcesses() = default;
  virtual WindowHandle WindowFromPoint(ScreenPoint point) = 0;
  // GetAncestor(window, GA_ROOT); 0 when it has none.
  virtual WindowHandle RootAncestor(WindowHandle window) = 0;
  virtual WindowHandle ForegroundWindow() = 0;
  // GetCursorPos; none when it fails.
  virtual std::optional<ScreenPoint> CursorPos() = 0;
  // GetWindowThreadProcessId's process id; 0 for none.
  virtual uint32_t WindowProcessId(WindowHandle window) = 0;
  // The integrity level of process `pid`; a SystemError when it cannot be read.
  virtual base::Result<uint32_t> ProcessIntegrity(uint32_t pid) = 0;
  // The integrity level of this process (from its own token).
  virtual base::Result<uint32_t> OwnIntegrity() = 0;
  // GetCurrentProcessId.
  virtual uint32_t OwnProcessId() = 0;

  // FindWindowExW(NULL, after, class_name, NULL): the next top-level window of that class
  // (compared without regard to case) after `after`, 0 for the first; 0 when there is none.
  virtual WindowHandle NextTopLevelWindow(WindowHandle after, std::string_view class_name) = 0;
  // IsWindowVisible: the window and all its ancestors are shown.
  virtual bool IsWindowVisible(WindowHandle window) = 0;
  // GetDlgItem: the child of `parent` with control id `id`; 0 when there is none.
  virtual WindowHandle DialogItem(WindowHandle parent, int32_t id) = 0;
};

}  // namespace vls::platform
