// The ControlHost of the built-in controls: the window tree as Windows keeps it, the focus cues
// of a top-level window, and the clipboard.
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {
namespace {

// How long a paste waits for the selection's owner.
constexpr std::chrono::seconds kClipboardPatience{2};

}  // namespace

std::uint32_t WindowSystemX11::StyleOf(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->style : 0;
}

std::uint32_t WindowSystemX11::ExStyleOf(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->ex_style : 0;
}

std::string WindowSystemX11::ClassNameOf(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->cls->wc.Name : std::string{};
}

std::vector<Hwnd> WindowSystemX11::ChildrenOf(Hwnd parent) {
  std::lock_guard lock(mu_);
  std::vector<Hwnd> children;
  if (!IsSet(parent)) return children;
  for (const auto& [hwnd, w] : windows_) {
    if (w.parent == parent) children.push_back(hwnd);
  }
  return children;
}

Hwnd WindowSystemX11::TopLevelOf(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  return TopLevelLocked(hwnd);
}

bool WindowSystemX11::FocusCuesHidden(Hwnd top_level) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(TopLevelLocked(top_level));
  return !w || w->focus_cues_hidden;
}

void WindowSystemX11::ShowFocusCues(Hwnd top_level) {
  std::vector<Hwnd> repaint;
  {
    std::lock_guard lock(mu_);
    const Hwnd top = TopLevelLocked(top_level);
    WindowRecord* w = Find(top);
    if (!w || !w->focus_cues_hidden) return;
    w->focus_cues_hidden = false;
    repaint = DescendantsLocked(top);
  }
  for (Hwnd control : repaint) InvalidateRect(control, nullptr, false);
}

void WindowSystemX11::MakeMenuWindow(Hwnd hwnd, std::uint32_t background) {
  xcb_window_t xid = 0;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w || IsSet(w->parent)) return;
    w->menu = true;
    xid = w->xid;
  }
  // Taken at the next mapping: a window manager neither frames nor moves the menu. The
  // server clears the window to its background when it shows it: otherwise, until the first
  // paint, the window would show what the screen held there, which another client (a user)
  // could take for the menu ready for its keys before the menu has grabbed them.
  const std::uint32_t values[] = {
      (background & 0xFF) << 16 | (background & 0xFF00) | ((background >> 16) & 0xFF), 1};
  if (xcb_connection_t* c = connection_->Get()) {
    xcb_change_window_attributes(c, xid, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_flush(c);
  }
}

std::optional<std::string> WindowSystemX11::ClipboardText() {
  if (!Display() || !clipboard_) return std::nullopt;
  return clipboard_->Read(kClipboardPatience);
}

void WindowSystemX11::SetClipboardText(std::string text) {
  if (!Display() || !clipboard_) return;
  clipboard_->Own(std::move(text));
}

}  // namespace vls::platform
