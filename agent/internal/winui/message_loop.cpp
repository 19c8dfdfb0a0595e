/*
 * Takes messages off the thread's queue one by one, offers them to the served windows, and
 * dispatches those left untaken.
 */
#include "agent/internal/winui/message_loop.hpp"

namespace vls::winui {

bool OfferToWindows(Kit& kit, const std::vector<LoopWindow>& windows, Msg& msg) {
  for (const LoopWindow& window : windows) {
    if (window.Main == platform::Hwnd{}) continue;
    // Nothing is read back from Filter, so it cannot stop the message.
    if (window.OwnButtons) window.OwnButtons->Filter(kit, msg);
    if (window.PreFilter && window.PreFilter(msg)) return true;
    if (window.DialogKeys && kit.ui().IsDialogMessage(window.Main, msg)) return true;
  }
  return false;
}

int RunMessageLoop(Kit& kit, const std::function<std::vector<LoopWindow>()>& windows) {
  while (true) {
    Msg msg;
    const int got = kit.ui().GetMessage(msg, platform::Hwnd{});
    // A failure is -1, which a plain truth test would take for a message.
    if (got <= 0) return got;
    if (OfferToWindows(kit, windows(), msg)) continue;
    kit.ui().TranslateMessage(msg);
    kit.ui().DispatchMessage(msg);
  }
}

int RunMessageLoop(Kit& kit, const std::vector<LoopWindow>& windows) {
  // Capturing by reference suffices, as the loop runs inside this call.
  return RunMessageLoop(kit, [&windows] { return windows; });
}

}  // namespace vls::winui
