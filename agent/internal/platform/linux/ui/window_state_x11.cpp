// What a window is: enabled, visible, its parent, its control id and its title.
#include <algorithm>

#include "agent/internal/platform/linux/ui/top_level_hints_x11.hpp"
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

bool WindowSystemX11::IsWindowEnabled(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w && !(w->style & kWsDisabled);
}

bool WindowSystemX11::EnableWindow(Hwnd hwnd, bool enable) {
  bool was_disabled = false;
  bool lose_focus = false;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return false;
    was_disabled = (w->style & kWsDisabled) != 0;
    if (was_disabled != enable) return was_disabled;
    w->style = enable ? w->style & ~kWsDisabled : w->style | kWsDisabled;
    const Hwnd focus = QueueOf(w->thread).focus;
    lose_focus = !enable && IsSet(focus) && IsInTreeLocked(hwnd, focus);
  }
  // A disabled window keeps neither the focus nor input (input goes to its parent).
  if (lose_focus) SetFocus({});
  CallProc(hwnd, kWmEnable, enable ? 1 : 0, 0);
  return was_disabled;
}

bool WindowSystemX11::IsWindowVisible(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w && VisibleLocked(*w);
}

Hwnd WindowSystemX11::GetParent(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->parent : Hwnd{};
}

int WindowSystemX11::GetDlgCtrlID(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? static_cast<int>(w->id) : 0;
}

void WindowSystemX11::StoreTitle(Hwnd hwnd, std::string title) {
  xcb_window_t xid = 0;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return;
    w->title = title;
    if (!IsSet(w->parent)) xid = w->xid;
  }
  if (xcb_connection_t* c = xid ? connection_->Get() : nullptr) {
    SetTitleProperty(c, connection_->Atoms(), xid, title);
    xcb_flush(c);
  }
}

std::string WindowSystemX11::StoredTitle(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->title : std::string{};
}

// On the window's thread the text goes through its procedure (an EDIT keeps its own). From
// another thread, the title is set directly, as Windows does; it is read directly too, or, for
// a control keeping its own text, that text as it is now (Windows sends WM_GETTEXT across
// threads between windows of one process).
bool WindowSystemX11::SetWindowText(Hwnd hwnd, std::string_view text) {
  if (!IsWindow(hwnd)) return false;
  if (!OnOwnThread(hwnd)) {
    StoreTitle(hwnd, std::string(text));
    return true;
  }
  const std::u16string text16 = base::EncodeUTF16(text);
  return SendMessage(hwnd, kWmSetText, 0, reinterpret_cast<LParam>(text16.c_str())) != 0;
}

std::string WindowSystemX11::CrossThreadText(Hwnd hwnd) {
  if (controls_) {
    if (std::optional<std::string> own = controls_->OwnText(hwnd)) return *std::move(own);
  }
  return StoredTitle(hwnd);
}

std::string WindowSystemX11::GetWindowText(Hwnd hwnd) {
  if (!OnOwnThread(hwnd)) return CrossThreadText(hwnd);
  const LResult length = SendMessage(hwnd, kWmGetTextLength, 0, 0);
  if (length <= 0) return {};
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  const LResult got =
      SendMessage(hwnd, kWmGetText, buffer.size(), reinterpret_cast<LParam>(buffer.data()));
  buffer.resize(static_cast<size_t>(std::clamp<LResult>(got, 0, length)));
  return base::DecodeUTF16(buffer);
}

int WindowSystemX11::GetWindowTextLength(Hwnd hwnd) {
  if (!OnOwnThread(hwnd)) return static_cast<int>(base::EncodeUTF16(CrossThreadText(hwnd)).size());
  return static_cast<int>(SendMessage(hwnd, kWmGetTextLength, 0, 0));
}

}  // namespace vls::platform
