/*
 * Routes each system message to the live window of its kind. The constructor makes one callback
 * per kind, and each hands its messages to route, which calls the live window's own procedure or
 * falls back to DefWindowProc. The live records and the callbacks are indexed alike, by the kind's
 * numeric value.
 */
#include "agent/internal/helpdesk/desk.hpp"

namespace vls::helpdesk {

std::string_view ClassName(WindowKind kind) {
  switch (kind) {
    case WindowKind::kTray:
      return "VelistoTray";
    case WindowKind::kHelpForm:
      return "VelistoHelpForm";
    case WindowKind::kChats:
      return "VelistoChats";
    case WindowKind::kReboot:
      return "VelistoReboot";
    case WindowKind::kAssistance:
      return "VelistoAssistance";
  }
  // Reached only with a value outside the enum, since each named kind returns above.
  return "";
}

Desk::Desk(winui::Kit& kit, const platform::Environment& env) : kit_(kit), env_(env) {
  for (int i = 0; i < kWindowKinds; ++i) {
    const auto kind = static_cast<WindowKind>(i);
    // The callback holds this, so the Desk must stay at one address while its windows exist.
    callbacks_[index(kind)] = [this, kind](platform::Hwnd hwnd, std::uint32_t message,
                                           platform::WParam w, platform::LParam l) {
      return route(kind, hwnd, message, w, l);
    };
  }
}

bool Desk::hasLive(WindowKind kind) const {
  const std::shared_ptr<DeskWindow>& window = live_[index(kind)];
  return window && window->hwnd != platform::Hwnd{};
}

platform::LResult Desk::route(WindowKind kind, platform::Hwnd hwnd, std::uint32_t message,
                              platform::WParam w, platform::LParam l) {
  // A copy keeps the record alive while its procedure runs, even when the window's end clears
  // the variable meanwhile.
  const std::shared_ptr<DeskWindow> window = live_[index(kind)];
  if (window &&
      (kind == WindowKind::kTray || window->hwnd == hwnd || window->hwnd == platform::Hwnd{})) {
    return window->wndProc(hwnd, message, w, l);
  }
  return kit_.ui().DefWindowProc(hwnd, message, w, l);
}

}  // namespace vls::helpdesk
