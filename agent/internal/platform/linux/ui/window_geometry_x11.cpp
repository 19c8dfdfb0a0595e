// Where windows are and how large: MoveWindow, SetWindowPos and their messages, the rectangles.
#include <algorithm>

#include "agent/internal/platform/linux/ui/top_level_hints_x11.hpp"
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {

// Moves or resizes in three steps: the window procedure is told of the change and may alter it,
// the result is recorded and sent to the server, then the procedure is told what was done. The
// lock is not held during either message, since a procedure may call back into methods that take
// it.
bool WindowSystemX11::ApplyPosition(Hwnd hwnd, std::optional<WinRect> rect,
                                    std::uint32_t swp_flags) {
  WindowPos pos;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return false;
    const WinRect r = rect.value_or(w->rect);
    pos = {hwnd, Hwnd{}, r.Left, r.Top, r.Width(), r.Height(), swp_flags};
  }
  CallProc(hwnd, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
  xcb_window_t xid = 0;
  bool top_level = false;
  WinRect now;
  {
    std::lock_guard lock(mu_);
    // Looked up again, as the procedure may have destroyed the window while the lock was free.
    WindowRecord* w = Find(hwnd);
    if (!w) return false;
    // Read from `pos` and not from `rect`, so what the procedure changed counts. Negative sizes
    // become 0.
    now = {pos.X, pos.Y, pos.X + std::max(pos.Cx, 0), pos.Y + std::max(pos.Cy, 0)};
    // Compared before the record is overwritten below; afterwards nothing would seem to have
    // changed.
    if (now.Left == w->rect.Left && now.Top == w->rect.Top) pos.Flags |= kSwpNoClientMove;
    if (now.Width() == w->rect.Width() && now.Height() == w->rect.Height()) {
      pos.Flags |= kSwpNoClientSize;
    }
    w->rect = now;
    xid = w->xid;
    top_level = !IsSet(w->parent);
  }
  if (xcb_connection_t* c = connection_->Get()) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(now.Left),
                                    static_cast<std::uint32_t>(now.Top), XDimension(now.Width()),
                                    XDimension(now.Height())};
    const xcb_void_cookie_t configured =
        xcb_configure_window(c, xid,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    // The hints fix the size, so they must follow each change, or the window manager could hold
    // the window to its former size.
    if (top_level) SetSizeHints(c, xid, now);
    xcb_flush(c);
    // What the server tells of the window before this request is out of date.
    std::lock_guard lock(mu_);
    if (WindowRecord* w = Find(hwnd)) w->configure_sequence = configured.sequence;
  }
  // Sent even when nothing moved; the flags set above tell the procedure so.
  CallProc(hwnd, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&pos));
  return true;
}

bool WindowSystemX11::MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w,
                                 std::int32_t h, bool repaint) {
  if (!ApplyPosition(hwnd, WinRect{x, y, x + std::max(w, 0), y + std::max(h, 0)},
                     kSwpNoZOrder | kSwpNoActivate)) {
    return false;
  }
  // Comes after the move, so that the whole window is invalidated at its new size.
  if (repaint) InvalidateRect(hwnd, nullptr, true);
  return true;
}

bool WindowSystemX11::SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                   std::int32_t w, std::int32_t h, std::uint32_t flags) {
  WinRect rect;
  bool visible = false;
  {
    std::lock_guard lock(mu_);
    WindowRecord* rec = Find(hwnd);
    if (!rec) return false;
    rect = rec->rect;
    // Taken before the messages are sent; the show and hide steps at the end compare with this
    // earlier state.
    visible = (rec->style & kWsVisible) != 0;
  }
  // The move keeps the size, and the size is then counted from the new corner. {10, 10, 60, 40}
  // moved to (100, 20) is {100, 20, 150, 50}; a size of 30 by 30 then makes it {100, 20, 130, 50}.
  if (!(flags & kSwpNoMove)) rect = {x, y, x + rect.Width(), y + rect.Height()};
  if (!(flags & kSwpNoSize)) rect.Right = rect.Left + std::max(w, 0);
  if (!(flags & kSwpNoSize)) rect.Bottom = rect.Top + std::max(h, 0);
  if (!ApplyPosition(hwnd, rect, flags)) return false;
  if (!(flags & kSwpNoZOrder)) {
    // Compared as a number because the two topmost values are special constants, not windows.
    const auto after = static_cast<std::intptr_t>(insert_after);
    if (after == kHwndTopmost || after == kHwndNoTopmost) {
      std::uint32_t ex_style = 0;
      xcb_window_t xid = 0;
      {
        std::lock_guard lock(mu_);
        WindowRecord* rec = Find(hwnd);
        if (!rec || IsSet(rec->parent)) return rec != nullptr;
        // Recorded as well as sent, so that hints later built from the styles agree with the
        // window's state.
        rec->ex_style =
            after == kHwndTopmost ? rec->ex_style | kWsExTopmost : rec->ex_style & ~kWsExTopmost;
        ex_style = rec->ex_style;
        xid = rec->xid;
      }
      if (xcb_connection_t* c = connection_->Get()) {
        SetAbove(c, connection_->Atoms(), connection_->Screen()->root, xid, after == kHwndTopmost,
                 visible, ex_style);
        xcb_flush(c);
      }
    }
  }
  // Acts only on a real change: showing a visible window or hiding a hidden one does nothing here.
  if ((flags & kSwpShowWindow) && !visible) SetVisible(hwnd, true);
  if ((flags & kSwpHideWindow) && visible) SetVisible(hwnd, false);
  return true;
}

WinRect WindowSystemX11::GetClientRect(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  // An unknown window gives an empty rectangle.
  return w ? WinRect{0, 0, w->rect.Width(), w->rect.Height()} : WinRect{};
}

// The stored rectangle of a child is relative to its parent, so the origin is converted to the
// screen. The client rectangle starts at (0, 0), which makes its right and bottom the width and
// height to add.
WinRect WindowSystemX11::GetWindowRect(Hwnd hwnd) {
  const WinRect client = GetClientRect(hwnd);
  const WinPoint origin = ClientToScreen(hwnd, {0, 0});
  return {origin.X, origin.Y, origin.X + client.Right, origin.Y + client.Bottom};
}

// The client area is the whole X window: the window manager's frame is outside and its own.
WinRect WindowSystemX11::AdjustWindowRectEx(WinRect client, std::uint32_t, std::uint32_t) {
  return client;
}

}  // namespace vls::platform
