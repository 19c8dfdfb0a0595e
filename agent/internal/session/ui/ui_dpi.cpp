/*
 * Makes the process DPI aware, reads the system DPI through a chain of fallbacks, and holds the UI
 * scale in one atomic that any thread may read.
 */
#include "agent/internal/session/ui/ui_dpi.hpp"

#include <atomic>

namespace vls::session {
namespace {

// Until setUIScale runs, readers get 1.0, the scale of 96 DPI.
std::atomic<double> scale{1.0};

}  // namespace

void setDPIAware(platform::UserInterface& ui) {
  if (ui.IsAvailable(platform::OptionalFunction::kSetProcessDpiAwarenessContext) &&
      ui.SetProcessDpiAwarenessContext(platform::kDpiAwarenessContextPerMonitorAwareV2)) {
    return;
  }
  if (ui.IsAvailable(platform::OptionalFunction::kSetProcessDPIAware)) ui.SetProcessDPIAware();
}

int systemDPI(platform::UserInterface& ui, platform::Gdi& gdi) {
  if (ui.IsAvailable(platform::OptionalFunction::kGetDpiForSystem)) {
    if (const std::uint32_t dpi = ui.GetDpiForSystem(); dpi != 0) return static_cast<int>(dpi);
  }
  if (const platform::Hdc dc = ui.GetDC(platform::Hwnd{}); dc != platform::Hdc{}) {
    const int dpi = gdi.GetDeviceCaps(dc, platform::kLogPixelsY);
    // Released before the value is tested, so a zero reading does not leak the DC.
    ui.ReleaseDC(platform::Hwnd{}, dc);
    if (dpi != 0) return dpi;
  }
  return 96;
}

void setUIScale(double s) { scale.store(s); }
double uiScale() { return scale.load(); }

}  // namespace vls::session
