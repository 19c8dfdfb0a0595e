// What the built-in controls' window procedures share: the facility they are written over,
// the state each of their windows keeps (found by handle, the procedures being plain
// functions of the handle as on Windows), the notices to the parent, and the system font.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/linux/ui/control_host.hpp"
#include "agent/internal/platform/user_interface.hpp"

namespace vls::platform {

struct ControlServices {
  UserInterface& ui;
  Gdi& gdi;
  ControlHost& host;
};

// The state of each window of one class. Windows of several threads may exist at once; each
// state is used on its window's thread only, the table under a lock.
template <typename State>
class WindowStates {
 public:
  // The state of `hwnd`, made on first use (a window's first message may come before its
  // WM_CREATE, as WM_GETMINMAXINFO does on Windows).
  std::shared_ptr<State> Of(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    std::shared_ptr<State>& s = states_[static_cast<std::uintptr_t>(hwnd)];
    if (!s) s = std::make_shared<State>();
    return s;
  }
  std::shared_ptr<State> Find(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    const auto it = states_.find(static_cast<std::uintptr_t>(hwnd));
    return it == states_.end() ? nullptr : it->second;
  }
  void Forget(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    states_.erase(static_cast<std::uintptr_t>(hwnd));
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<State>> states_;
};

// WM_COMMAND(MAKEWPARAM(id, code), control) to the control's parent.
void NotifyParent(ControlServices& s, Hwnd control, std::uint16_t code);

// The font of menus and message boxes: 9 points at the system DPI (bold for a default item).
Hfont NewSystemFont(ControlServices& s, bool bold);

// Whether (x, y) lies in r (right and bottom excluded).
constexpr bool Contains(const WinRect& r, std::int32_t x, std::int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// A brush of `colorref` filling `r`, made and deleted around the fill.
void FillSolid(Gdi& gdi, Hdc dc, const WinRect& r, std::uint32_t colorref);

// COLORREF from 0xRRGGBB.
constexpr std::uint32_t Rgb(std::uint32_t rrggbb) {
  return ((rrggbb >> 16) & 0xFF) | (rrggbb & 0xFF00) | ((rrggbb & 0xFF) << 16);
}

}  // namespace vls::platform
