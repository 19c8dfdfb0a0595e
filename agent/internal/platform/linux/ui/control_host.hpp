// What the built-in controls (buttons, edits, dialog keys, menus, message boxes) need of the
// X11 window system beyond the UserInterface calls every program makes: the window tree as
// Windows keeps it, the keyboard cues of a top-level window, timers of their own, the clipboard.
//
// Called on the thread of the window concerned, like the UserInterface calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

class ControlHost {
 public:
  virtual ~ControlHost() = default;

  // GetWindowLongPtr(GWL_STYLE / GWL_EXSTYLE), GetClassName.
  virtual std::uint32_t StyleOf(Hwnd hwnd) = 0;
  virtual std::uint32_t ExStyleOf(Hwnd hwnd) = 0;
  virtual std::string ClassNameOf(Hwnd hwnd) = 0;
  // The children of `parent` in creation order (Windows' z-order of controls made in turn).
  virtual std::vector<Hwnd> ChildrenOf(Hwnd parent) = 0;
  // The top-level window holding hwnd (itself for a top-level window).
  virtual Hwnd TopLevelOf(Hwnd hwnd) = 0;

  // The focus cues of a top-level window (UISF_HIDEFOCUS): hidden until the first keyboard
  // navigation in it, then shown for good; showing them repaints its controls.
  virtual bool FocusCuesHidden(Hwnd top_level) = 0;
  virtual void ShowFocusCues(Hwnd top_level) = 0;

  // A timer of the control's own (a caret's blink), not a WM_TIMER the program sees: `fire`
  // runs on the window's thread, from its message loop, every `ms` until stopped or the
  // window is destroyed. Returns an id for StopControlTimer.
  virtual std::uint64_t StartControlTimer(Hwnd hwnd, std::uint32_t ms,
                                          std::function<void()> fire) = 0;
  virtual void StopControlTimer(std::uint64_t id) = 0;

  // A popup menu's window, before it is shown: placed where the program asks and never
  // managed (override-redirect on X), and, while it holds the capture, given every key press
  // (a keyboard grab), so the menu gets the keys even when no window of the thread has the
  // focus. Shown, it is filled with `background` (COLORREF) until its first paint, never with
  // a picture of what was on the screen before (an earlier menu at the same place).
  virtual void MakeMenuWindow(Hwnd hwnd, std::uint32_t background) = 0;

  // The text of the CLIPBOARD selection (UTF8_STRING, large ones included), waiting for its
  // owner at most 2 s; none when nobody owns it or it has no text. The wait serves no message
  // of the thread (its windows do not repaint meanwhile): an owner answers at once, and only
  // one that is stuck costs the bound.
  virtual std::optional<std::string> ClipboardText() = 0;
  // Makes the program the owner of the CLIPBOARD selection with this text.
  virtual void SetClipboardText(std::string text) = 0;
};

}  // namespace vls::platform
