/*
 * Decides where the focus goes on Tab or an arrow key, whether the focused control keeps a key,
 * and what Enter commands, by scanning the controls it is given. A handle is first turned into its
 * index in the span; the walks then step from there, modulo the size of the list or of the group.
 * Nothing is kept between calls, so the order of the span alone sets the order of movement.
 */
#include "agent/internal/platform/linux/ui/dialog_navigation.hpp"

#include <algorithm>
#include <cstddef>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

std::optional<std::size_t> IndexOf(std::span<const DialogControl> controls, Hwnd hwnd) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].hwnd == hwnd) return i;
  }
  return std::nullopt;
}

// Left, up, right and down are consecutive virtual key codes, so a range test covers all four.
bool IsArrow(std::uint32_t key) { return key >= kVkLeft && key <= kVkDown; }

}  // namespace

std::optional<Hwnd> NextTabStop(std::span<const DialogControl> controls, Hwnd focus,
                                bool backward) {
  const std::size_t n = controls.size();
  if (n == 0) return std::nullopt;
  const std::optional<std::size_t> at = IndexOf(controls, focus);
  // From no focus, the walk starts just outside the list so its first step lands on an end.
  std::size_t i = at ? *at : (backward ? 0 : n - 1);
  // Takes n steps, not n - 1, so the focus itself is tried last and a lone tab stop answers
  // itself.
  for (std::size_t step = 0; step < n; ++step) {
    // Adding n before taking 1 keeps the unsigned index from underflowing: with n = 7, going back
    // from 0 gives 6.
    i = backward ? (i + n - 1) % n : (i + 1) % n;
    if (controls[i].tab_stop && Reachable(controls[i])) return controls[i].hwnd;
  }
  return std::nullopt;
}

std::optional<Hwnd> NextInGroup(std::span<const DialogControl> controls, Hwnd focus,
                                bool backward) {
  const std::optional<std::size_t> at = IndexOf(controls, focus);
  if (!at) return std::nullopt;
  // The group runs from the nearest marked control at or before the focus, or from index 0 when
  // none is marked, up to the next marked one.
  std::size_t first = *at;
  while (first > 0 && !controls[first].group) --first;
  std::size_t end = *at + 1;
  while (end < controls.size() && !controls[end].group) ++end;
  const std::size_t n = end - first;
  std::size_t i = *at - first;
  // Stops one step short of a full circle, so the focus is never its own answer.
  for (std::size_t step = 1; step < n; ++step) {
    i = backward ? (i + n - 1) % n : (i + 1) % n;
    if (Reachable(controls[first + i])) return controls[first + i].hwnd;
  }
  return std::nullopt;
}

bool WantsKey(std::uint32_t dlg_code, std::uint32_t virtual_key) {
  if (dlg_code & kDlgcWantAllKeys) return true;
  if (virtual_key == kVkTab) return (dlg_code & kDlgcWantTab) != 0;
  if (IsArrow(virtual_key)) return (dlg_code & kDlgcWantArrows) != 0;
  return false;
}

EnterAction EnterActionOf(std::span<const DialogControl> controls, Hwnd focus) {
  if (const std::optional<std::size_t> at = IndexOf(controls, focus)) {
    const std::uint32_t push = kDlgcButton | kDlgcDefPushButton | kDlgcUndefPushButton;
    // A disabled push button does not take Enter; the IDOK rule below then decides.
    if ((controls[*at].dlg_code & push) && controls[*at].enabled) return EnterAction::kClickFocus;
  }
  const auto ok = std::find_if(controls.begin(), controls.end(),
                               [](const DialogControl& c) { return c.id == kIdOk; });
  if (ok != controls.end() && !ok->enabled) return EnterAction::kNothing;
  return EnterAction::kCommandOk;
}

Hwnd ControlWithId(std::span<const DialogControl> controls, int id) {
  for (const DialogControl& c : controls) {
    if (c.id == id) return c.hwnd;
  }
  return Hwnd{};
}

}  // namespace vls::platform
