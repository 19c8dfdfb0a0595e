#include "agent/internal/platform/linux/capture/monitors_x11.hpp"

#include <xcb/randr.h>

#include <cstdlib>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {

WinRect RootRectOfX11(CaptureConnectionX11& connection) {
  xcb_connection_t* c = connection.Get();
  if (!c) return {};
  // Asked each time: RandR may have resized the screen since the connection was opened.
  xcb_get_geometry_reply_t* g =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, connection.Root()), nullptr);
  if (!g) return {};
  const WinRect r{0, 0, g->width, g->height};
  std::free(g);
  return r;
}

std::vector<MonitorInfo> MonitorsOfX11(CaptureConnectionX11& connection) {
  xcb_connection_t* c = connection.Get();
  if (!c) return {};
  std::vector<MonitorInfo> monitors;
  xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
      c, xcb_randr_get_monitors(c, connection.Root(), /*get_active=*/1), nullptr);
  if (reply) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      monitors.push_back({{m->x, m->y, m->x + m->width, m->y + m->height}, m->primary != 0});
    }
    std::free(reply);
  }
  if (monitors.empty()) {
    const WinRect root = RootRectOfX11(connection);
    if (root.Width() > 0) monitors.push_back({root, true});
  }
  return monitors;
}

namespace {

class MonitorsX11 final : public Monitors {
 public:
  explicit MonitorsX11(std::shared_ptr<CaptureConnectionX11> connection)
      : connection_(std::move(connection)) {}

  std::vector<MonitorInfo> EnumDisplayMonitors() override { return MonitorsOfX11(*connection_); }

  int GetSystemMetrics(int index) override {
    switch (index) {
      case kSmCxScreen:
      case kSmCyScreen: {
        const WinRect primary = PrimaryRect();
        return index == kSmCxScreen ? primary.Width() : primary.Height();
      }
      case kSmCxVirtualScreen:
        return RootRectOfX11(*connection_).Width();
      case kSmCyVirtualScreen:
        return RootRectOfX11(*connection_).Height();
      default:
        return 0;  // the root's corner, (0, 0), and the metrics this backend does not know
    }
  }

 private:
  WinRect PrimaryRect() {
    const std::vector<MonitorInfo> monitors = MonitorsOfX11(*connection_);
    for (const MonitorInfo& m : monitors) {
      if (m.primary) return m.monitor;
    }
    return monitors.empty() ? WinRect{} : monitors.front().monitor;
  }

  std::shared_ptr<CaptureConnectionX11> connection_;
};

}  // namespace

std::shared_ptr<Monitors> NewMonitorsX11(std::shared_ptr<CaptureConnectionX11> connection) {
  return std::make_shared<MonitorsX11>(std::move(connection));
}

}  // namespace vls::platform
