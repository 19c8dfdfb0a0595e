// What the session's desktop operations and services take from the capturer: the capture area
// (x, y, width and height in virtual-desktop pixels), the screen list and the selected screen.
// The capturer implements ScreenSource; tests give their own.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/protocol/service_message.hpp"

namespace vls::session {

struct CaptureArea {
  int64_t x = 0;
  int64_t y = 0;
  int64_t w = 0;
  int64_t h = 0;
  friend bool operator==(const CaptureArea&, const CaptureArea&) = default;
};

// The current capture area.
using ZoneFunc = std::function<CaptureArea()>;

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The current screen list (at most 16, numbered 0, 1, ... in order).
  virtual std::vector<protocol::Screen> ScreenList() = 0;
  // Lists the monitors again (`force`: even when the last listing is recent).
  virtual void RefreshScreens(bool force) = 0;
  // The selected screen: an index into the list, -1 for the whole virtual desktop.
  virtual int32_t Selected() = 0;
  virtual void Select(int32_t index) = 0;
};

}  // namespace vls::session
