// The monitors of the caller's desktop and the screen metrics, at the level of
// EnumDisplayMonitors, GetMonitorInfoW and GetSystemMetrics.
//
// The X11 backend reads the display of its options (else $DISPLAY), opened at the first call:
// the monitors are RandR 1.5's (xrandr --listmonitors, the user-defined ones included) with
// their primary flag, the virtual screen is the root window at (0, 0), and the primary screen is
// the primary monitor (else the first one, else the root). Without a display there is no
// monitor and every metric is 0, as on a desktop that has none.
//
// Thread safety: any thread; each call reads the system afresh.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// GetSystemMetrics' indices that the capture reads (kSmCxScreen and kSmCyScreen are in
// ui_constants.hpp: 0 and 1).
inline constexpr int kSmXVirtualScreen = 76;
inline constexpr int kSmYVirtualScreen = 77;
inline constexpr int kSmCxVirtualScreen = 78;
inline constexpr int kSmCyVirtualScreen = 79;

// What GetMonitorInfoW tells of one monitor: its rectangle in virtual-screen pixels and whether
// MONITORINFOF_PRIMARY is set.
struct MonitorInfo {
  WinRect monitor;
  bool primary = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

class Monitors {
 public:
  virtual ~Monitors() = default;
  // Every monitor in the system's enumeration order (EnumDisplayMonitors over the whole virtual
  // screen, GetMonitorInfoW of each); a monitor whose GetMonitorInfoW fails is left out.
  virtual std::vector<MonitorInfo> EnumDisplayMonitors() = 0;
  // GetSystemMetrics: the primary screen's size (0, 1) and the virtual screen (76 to 79); 0 for
  // any other index.
  virtual int GetSystemMetrics(int index) = 0;
};

}  // namespace vls::platform
