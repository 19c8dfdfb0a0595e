// What the session's desktop operations and services take from the capturer: the capture area
// (x, y, width and height in virtual-desktop pixels), the screen list and the selected screen.
// CapturerScreens gives the capturer's; tests give their own.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/capture/screens.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

// The current capture area.
using ZoneFunc = std::function<Area()>;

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

// The capturer's screens, for the services.
class CapturerScreens final : public ScreenSource {
 public:
  explicit CapturerScreens(Capturer& capturer) : capturer_(capturer) {}
  std::vector<protocol::Screen> ScreenList() override { return capturer_.ScreenList().first; }
  void RefreshScreens(bool force) override { (void)capturer_.RefreshScreens(force); }
  int32_t Selected() override { return capturer_.Selected(); }
  void Select(int32_t index) override { capturer_.SetSelected(index); }

 private:
  Capturer& capturer_;
};

// The capturer's zone, for the elevation check.
inline ZoneFunc ZoneOf(const Capturer& capturer) {
  return [&capturer] { return capturer.Zone(); };
}

}  // namespace vls::session
