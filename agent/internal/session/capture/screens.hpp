// The monitors as the session sees them: the sorted list of the "screens" message, the virtual
// desktop, the rectangle of a selected screen, and the mapping of the viewer's pointer onto the
// virtual desktop for absolute input.
//
// Thread safety: any thread; each call asks the monitors facility afresh.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "agent/internal/platform/monitors.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

// A rectangle in virtual-desktop pixels.
struct Area {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// The monitors sorted primary first, then by x, then by y (stably), at most
// protocol::kMaxScreens of them, numbered from 0 in that order. No monitor at all: one primary
// screen at (0, 0) of the primary screen's size.
std::vector<protocol::Screen> ListScreens(platform::Monitors& monitors);

// The virtual desktop; (0, 0, primary screen size) when the system reports no virtual screen.
Area VirtualArea(platform::Monitors& monitors);

// The rectangle of screen `i`: below 0 the whole virtual desktop, beyond the list screen 0.
Area ScreenArea(const std::vector<protocol::Screen>& screens, int i, platform::Monitors& monitors);

// The viewer's pointer (nx, ny), normalised to 0..65535 over `zone`, as an absolute position
// normalised to 0..65535 over the virtual desktop `desk` (pointer input with the virtual-desktop
// flag). Truncating 64-bit arithmetic, so that edges land on exact pixels.
std::pair<std::int32_t, std::int32_t> ToVirtualDesk(const Area& zone, const Area& desk,
                                                    std::int32_t nx, std::int32_t ny);

}  // namespace vls::session
