/*
 * Turns what the system reports about monitors into the rectangles and pointer positions a session
 * works with. ListScreens builds the ordered list, ScreenArea picks a rectangle from such a list
 * or defers to VirtualArea, and ToVirtualDesk runs one integer mapping on each axis. Nothing is
 * kept between calls, so an index has meaning only with the list it came from.
 */
#include "agent/internal/session/capture/screens.hpp"

#include <algorithm>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::session {

std::vector<protocol::Screen> ListScreens(platform::Monitors& monitors) {
  std::vector<protocol::Screen> screens;
  for (const platform::MonitorInfo& m : monitors.EnumDisplayMonitors()) {
    screens.push_back({.i = 0,
                       .x = m.monitor.Left,
                       .y = m.monitor.Top,
                       .w = m.monitor.Width(),
                       .h = m.monitor.Height(),
                       .primary = m.primary});
  }
  std::stable_sort(screens.begin(), screens.end(),
                   [](const protocol::Screen& a, const protocol::Screen& b) {
                     if (a.primary != b.primary) return a.primary;
                     if (a.x != b.x) return a.x < b.x;
                     return a.y < b.y;
                   });
  // The cut follows the sort, so a primary monitor survives it, and the numbering comes last, so
  // each index equals the position in the list.
  if (screens.size() > protocol::kMaxScreens) screens.resize(protocol::kMaxScreens);
  for (size_t i = 0; i < screens.size(); ++i) screens[i].i = static_cast<std::int64_t>(i);
  if (screens.empty()) {
    screens.push_back({.i = 0,
                       .x = 0,
                       .y = 0,
                       .w = monitors.GetSystemMetrics(platform::kSmCxScreen),
                       .h = monitors.GetSystemMetrics(platform::kSmCyScreen),
                       .primary = true});
  }
  return screens;
}

Area VirtualArea(platform::Monitors& monitors) {
  const Area v{monitors.GetSystemMetrics(platform::kSmXVirtualScreen),
               monitors.GetSystemMetrics(platform::kSmYVirtualScreen),
               monitors.GetSystemMetrics(platform::kSmCxVirtualScreen),
               monitors.GetSystemMetrics(platform::kSmCyVirtualScreen)};
  // Only the size is tested: the origin may rightly be negative when a monitor lies left of or
  // above the primary one.
  if (v.w > 0 && v.h > 0) return v;
  return {0, 0, monitors.GetSystemMetrics(platform::kSmCxScreen),
          monitors.GetSystemMetrics(platform::kSmCyScreen)};
}

Area ScreenArea(const std::vector<protocol::Screen>& screens, int i, platform::Monitors& monitors) {
  if (i < 0) return VirtualArea(monitors);
  const size_t index = static_cast<size_t>(i) < screens.size() ? static_cast<size_t>(i) : 0;
  // Reached only with an empty list, where even screen 0 is absent; the area is then all zeros.
  if (index >= screens.size()) return {};
  const protocol::Screen& s = screens[index];
  return {static_cast<std::int32_t>(s.x), static_cast<std::int32_t>(s.y),
          static_cast<std::int32_t>(s.w), static_cast<std::int32_t>(s.h)};
}

namespace {

std::int32_t MapAxis(std::int64_t zone_origin, std::int64_t zone_size, std::int64_t desk_origin,
                     std::int64_t desk_size, std::int64_t n) {
  // The size less one makes n = 65535 land on the zone's last pixel instead of one past it. For a
  // zone at 1920, 1920 wide, on a desktop 3840 wide, n = 0 gives pixel 1920, then 1920 * 65535 /
  // 3839 = 32776.
  const std::int64_t p = zone_origin + n * std::max<std::int64_t>(zone_size - 1, 0) / 65535;
  const std::int64_t span = desk_size - 1 > 0 ? desk_size - 1 : 1;
  return static_cast<std::int32_t>((p - desk_origin) * 65535 / span);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> ToVirtualDesk(const Area& zone, const Area& desk,
                                                    std::int32_t nx, std::int32_t ny) {
  return {MapAxis(zone.x, zone.w, desk.x, desk.w, nx), MapAxis(zone.y, zone.h, desk.y, desk.h, ny)};
}

}  // namespace vls::session
