// GetSystemMetrics as the backends that keep no table of the system's own answer it (the X11
// window system and the fake): the screen's size from the backend, and the icon sizes a Windows
// desktop has at 96 DPI, which the programs' icons are drawn for.
#pragma once

#include <functional>

namespace vls::platform {

// The value for `index`: screen_w() or screen_h() for kSmCxScreen and kSmCyScreen (each called
// only for its own index), 32 for the large icon's sides, 16 for the small icon's, 0 for any
// other index.
int SystemMetric(int index, const std::function<int()>& screen_w,
                 const std::function<int()>& screen_h);

}  // namespace vls::platform
