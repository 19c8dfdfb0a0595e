// The dialog keys' rules over the controls of a window, as IsDialogMessage applies them: Tab
// and Shift+Tab over the tab stops in creation order, arrows within a group, what Enter and
// Escape command. Pure: the caller gathers the controls and carries the answer out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// A control of the window, as the dialog keys see it.
struct DialogControl {
  Hwnd hwnd{};
  int id = 0;
  bool visible = true;
  bool enabled = true;
  bool tab_stop = false;       // WS_TABSTOP
  bool group = false;          // WS_GROUP: starts a group, which runs to the next one excluded
  std::uint32_t dlg_code = 0;  // its WM_GETDLGCODE answer
};

// Whether a control can take the focus from the keyboard.
constexpr bool Reachable(const DialogControl& c) { return c.visible && c.enabled; }

// The next (or previous) reachable tab stop after `focus`, wrapping; from no focus (or a
// focus not among `controls`), the first (or last). None when there is no reachable tab stop.
std::optional<Hwnd> NextTabStop(std::span<const DialogControl> controls, Hwnd focus, bool backward);

// The next (or previous) reachable control of `focus`'s group, wrapping within the group;
// none when `focus` is not among `controls` or is alone in its group.
std::optional<Hwnd> NextInGroup(std::span<const DialogControl> controls, Hwnd focus, bool backward);

// Whether the focus control handles `key` itself (its dialog code asks for it), so the
// dialog keys leave it alone.
bool WantsKey(std::uint32_t dlg_code, std::uint32_t virtual_key);

// What Enter does: click the focused push button, else send IDOK to the main window, unless
// a control with id IDOK exists and is disabled (then nothing).
enum class EnterAction { kClickFocus, kCommandOk, kNothing };
EnterAction EnterActionOf(std::span<const DialogControl> controls, Hwnd focus);

// The control with `id` (for WM_COMMAND's lParam), none when there is none.
Hwnd ControlWithId(std::span<const DialogControl> controls, int id);

}  // namespace vls::platform
