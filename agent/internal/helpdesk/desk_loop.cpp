/*
 * Turns the Desk's live windows into the entries that the winui message loop serves, keeping the
 * caller's order and leaving out kinds without a window.
 */
#include "agent/internal/helpdesk/desk_loop.hpp"

namespace vls::helpdesk {

std::vector<winui::LoopWindow> deskLoopWindows(Desk& desk, const std::vector<WindowKind>& order) {
  std::vector<winui::LoopWindow> windows;
  for (WindowKind kind : order) {
    if (!desk.hasLive(kind)) continue;
    std::shared_ptr<DeskWindow> window = desk.live(kind);
    windows.push_back(
        {.Main = window->hwnd,
         .OwnButtons = window->buttons(),
         .PreFilter = [window](platform::Msg& msg) { return window->preFilter(msg); }});
  }
  return windows;
}

int runDeskLoop(Desk& desk, const std::vector<WindowKind>& order) {
  // order is captured by reference, so the caller's vector must last as long as the loop runs.
  return winui::RunMessageLoop(desk.kit(),
                               [&desk, &order] { return deskLoopWindows(desk, order); });
}

}  // namespace vls::helpdesk
