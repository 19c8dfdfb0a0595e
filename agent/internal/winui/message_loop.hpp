// The message loop of a window thread: hover tracking of each window's buttons, the dialog keys
// of each window, then translation and dispatch.
#pragma once

#include <functional>
#include <vector>

#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

// One window the loop serves.
struct LoopWindow {
  platform::Hwnd Main{};                // none: the window is not open, and is skipped
  Buttons* OwnButtons = nullptr;        // given every message first (Buttons::Filter)
  std::function<bool(Msg&)> PreFilter;  // true when it took the message; may be empty
  bool DialogKeys = true;               // IsDialogMessage with Main (Tab, Enter, Escape...)
};

// One message offered to the windows in their order: the window's buttons' Filter, its
// PreFilter, then IsDialogMessage with its main window; true once one of them took it (it then
// goes no further). Windows whose Main is none are skipped. For loops of their own (a test's
// pump) that serve the windows as RunMessageLoop does.
bool OfferToWindows(Kit& kit, const std::vector<LoopWindow>& windows, Msg& msg);

// Serves the calling thread's queue until GetMessage answers 0 (WM_QUIT) or less (a failure),
// and returns that answer. Each message goes to the windows in their order: the window's
// buttons' Filter, its PreFilter, then IsDialogMessage with its main window; once one of them
// takes the message it goes no further. A message nobody took is translated and dispatched.
// `windows` is asked again for every message, since windows open and close meanwhile.
int RunMessageLoop(Kit& kit, const std::function<std::vector<LoopWindow>()>& windows);

// The same over a fixed list of windows.
int RunMessageLoop(Kit& kit, const std::vector<LoopWindow>& windows);

}  // namespace vls::winui
