// The mouse and the keyboard as the program sees them: capture (a pointer grab), leave
// tracking, the cursor (the X cursor font), the position, key states, the focus of each thread
// and the foreground window (the X input focus).
#include <cstdlib>
#include <utility>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {
namespace {

// Glyphs of the X cursor font.
constexpr std::uint16_t kGlyphLeftPtr = 68;
constexpr std::uint16_t kGlyphHand2 = 60;
constexpr std::uint16_t kGlyphXterm = 152;
constexpr std::uint32_t kTmeCancel = 0x80000000;
constexpr std::uint32_t kPointerEvents =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
    XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;

}  // namespace

xcb_cursor_t WindowSystemX11::XCursorOf(Hcursor cursor) {
  std::uint16_t glyph = 0;
  switch (static_cast<std::uintptr_t>(cursor)) {
    case kIdcArrow:
      glyph = kGlyphLeftPtr;
      break;
    case kIdcHand:
      glyph = kGlyphHand2;
      break;
    case kIdcIBeam:
      glyph = kGlyphXterm;
      break;
    default:
      return XCB_NONE;
  }
  xcb_connection_t* c = connection_->Get();
  if (!c) return XCB_NONE;
  std::lock_guard lock(mu_);
  if (auto it = x_cursors_.find(cursor); it != x_cursors_.end()) return it->second;
  if (!cursor_font_) {
    cursor_font_ = xcb_generate_id(c);
    xcb_open_font(c, cursor_font_, 6, "cursor");
  }
  const xcb_cursor_t x_cursor = xcb_generate_id(c);
  xcb_create_glyph_cursor(c, x_cursor, cursor_font_, cursor_font_, glyph, glyph + 1, 0, 0, 0,
                          0xFFFF, 0xFFFF, 0xFFFF);
  x_cursors_[cursor] = x_cursor;
  return x_cursor;
}

Hwnd WindowSystemX11::SetCapture(Hwnd hwnd) {
  Hwnd previous{};
  xcb_window_t xid = 0;
  bool grab_pointer = true;
  bool grab_keyboard = false;
  bool ungrab_keyboard = false;
  // Taken while the thread handles a pointer message, the mouse is this window's from that
  // message on, as the input that follows it is on Windows. A press on this very window
  // already holds the pointer (the server's implicit grab, until its release), so then no
  // grab is asked at all: one asked late would take the pointer from a press that came after
  // it (the server refuses a grab only when its time is earlier than the last one's, and two
  // clicks can share a millisecond). Any other capture grabs with the message's time, which
  // the server refuses once a later press has taken the pointer elsewhere.
  xcb_timestamp_t grab_time = XCB_CURRENT_TIME;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w || w->thread != CurrentThread()) return {};
    previous = capture_;
    capture_ = hwnd;
    xid = w->xid;
    const ThreadQueue& q = QueueOf(CurrentThread());
    grab_time = q.handled_pointer_time;
    grab_pointer = w->menu || pointer_grabbed_ || q.handled_press_xid != xid;
    pointer_grabbed_ = grab_pointer;
    grab_keyboard = w->menu;
    ungrab_keyboard = keyboard_grabbed_ && !w->menu;
    keyboard_grabbed_ = w->menu;
  }
  if (xcb_connection_t* c = connection_->Get()) {
    // Every pointer event then comes to this window, in its coordinates.
    if (grab_pointer) {
      std::free(xcb_grab_pointer_reply(
          c,
          xcb_grab_pointer(c, 0, xid, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                           XCB_NONE, XCB_NONE, grab_time),
          nullptr));
    }
    // A menu's window also takes the keys, wherever the input focus is.
    if (grab_keyboard) {
      std::free(xcb_grab_keyboard_reply(
          c,
          xcb_grab_keyboard(c, 0, xid, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
          nullptr));
    } else if (ungrab_keyboard) {
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
      xcb_flush(c);
    }
  }
  if (IsSet(previous) && previous != hwnd) {
    CallProc(previous, kWmCaptureChanged, 0, AsLParam(hwnd));
  }
  return previous;
}

bool WindowSystemX11::ReleaseCapture() {
  Hwnd previous{};
  bool ungrab_pointer = false;
  bool ungrab_keyboard = false;
  {
    std::lock_guard lock(mu_);
    previous = capture_;
    capture_ = {};
    // A press's own hold ends with its release: ungrabbing it here, late, would end the hold
    // of a press that came since.
    ungrab_pointer = std::exchange(pointer_grabbed_, false);
    ungrab_keyboard = std::exchange(keyboard_grabbed_, false);
  }
  if (!IsSet(previous)) return true;
  if (xcb_connection_t* c = connection_->Get(); c && (ungrab_pointer || ungrab_keyboard)) {
    if (ungrab_pointer) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    if (ungrab_keyboard) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  CallProc(previous, kWmCaptureChanged, 0, 0);
  return true;
}

Hwnd WindowSystemX11::GetCapture() {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(capture_);
  return w && w->thread == CurrentThread() ? capture_ : Hwnd{};
}

bool WindowSystemX11::TrackMouseEvent(::vls::platform::TrackMouseEvent& t) {
  if (!(t.Flags & kTmeLeave)) return true;
  xcb_window_t xid = 0;
  WinRect client;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(t.Hwnd);
    if (!w) return false;
    // Armed before the pointer is asked where it is, so a leave in between is not lost.
    w->track_leave = !(t.Flags & kTmeCancel);
    if (!w->track_leave) return true;
    xid = w->xid;
    client = {0, 0, w->rect.Width(), w->rect.Height()};
  }
  bool inside = false;
  if (xcb_connection_t* c = connection_->Get()) {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, xid), nullptr);
    inside = reply && reply->same_screen && reply->child == XCB_NONE && reply->win_x >= 0 &&
             reply->win_y >= 0 && reply->win_x < client.Right && reply->win_y < client.Bottom;
    std::free(reply);
  }
  if (inside) return true;
  std::lock_guard lock(mu_);
  WindowRecord* w = Find(t.Hwnd);
  if (w && w->track_leave) {
    w->track_leave = false;
    InputEvent leave;
    leave.msg = Msg{t.Hwnd, kWmMouseLeave};
    Stamp(leave.msg);
    AddInputLocked(w->thread, std::move(leave));
  }
  return true;
}

Hcursor WindowSystemX11::SetCursor(Hcursor cursor) {
  const xcb_cursor_t x_cursor = XCursorOf(cursor);
  Hcursor previous{};
  xcb_window_t target = 0;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(cursor_, cursor);
    // The cursor shows over the window under the pointer (or the one holding it).
    const WindowRecord* w = IsSet(capture_) ? Find(capture_) : FindByX(pointer_window_.load());
    if (w) target = w->xid;
  }
  if (xcb_connection_t* c = target ? connection_->Get() : nullptr) {
    xcb_change_window_attributes(c, target, XCB_CW_CURSOR, &x_cursor);
    xcb_flush(c);
  }
  return previous;
}

WinPoint WindowSystemX11::GetCursorPos() {
  xcb_connection_t* c = Display();
  if (!c) return {};
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->Screen()->root), nullptr);
  WinPoint p;
  if (reply) p = {reply->root_x, reply->root_y};
  std::free(reply);
  NotePointer(p.X, p.Y);
  return p;
}

namespace {

WinPoint Translate(xcb_connection_t* c, xcb_window_t from, xcb_window_t to, WinPoint p) {
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      c,
      xcb_translate_coordinates(c, from, to, static_cast<std::int16_t>(p.X),
                                static_cast<std::int16_t>(p.Y)),
      nullptr);
  if (reply) p = {reply->dst_x, reply->dst_y};
  std::free(reply);
  return p;
}

}  // namespace

WinPoint WindowSystemX11::ClientToScreen(Hwnd hwnd, WinPoint p) {
  const xcb_window_t xid = XWindowOf(hwnd);
  xcb_connection_t* c = xid ? connection_->Get() : nullptr;
  return c ? Translate(c, xid, connection_->Screen()->root, p) : p;
}

WinPoint WindowSystemX11::ScreenToClient(Hwnd hwnd, WinPoint p) {
  const xcb_window_t xid = XWindowOf(hwnd);
  xcb_connection_t* c = xid ? connection_->Get() : nullptr;
  return c ? Translate(c, connection_->Screen()->root, xid, p) : p;
}

// The keys as of the thread's last key message, as Windows keeps them: a Tab taken after its
// Shift was already released on the keyboard is still a Shift+Tab. The mouse buttons are as the
// reader last saw them.
std::int16_t WindowSystemX11::GetKeyState(std::uint32_t virtual_key) {
  if (virtual_key >= held_.size()) return 0;
  bool down = false;
  if (virtual_key == kVkLButton || virtual_key == kVkRButton) {
    down = held_[virtual_key].load();
  } else {
    std::lock_guard lock(mu_);
    down = QueueOf(CurrentThread()).keys_down[virtual_key];
  }
  return down ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

Hwnd WindowSystemX11::SetFocus(Hwnd hwnd) {
  const pid_t self = CurrentThread();
  Hwnd previous{};
  xcb_window_t top_xid = 0;
  {
    std::lock_guard lock(mu_);
    ThreadQueue& q = QueueOf(self);
    if (IsSet(hwnd)) {
      const WindowRecord* w = Find(hwnd);
      if (!w || w->thread != self) return {};
      const WindowRecord* top = Find(TopLevelLocked(hwnd));
      if (top && VisibleLocked(*top)) top_xid = top->xid;
    }
    previous = q.focus;
    if (previous == hwnd) return previous;
    q.focus = hwnd;
  }
  if (IsSet(previous)) CallProc(previous, kWmKillFocus, AsWParam(hwnd), 0);
  // The focus in a window that is not active activates it, as on Windows.
  if (xcb_connection_t* c = top_xid ? connection_->Get() : nullptr) {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (reply && reply->focus != top_xid) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, top_xid, XCB_CURRENT_TIME);
      xcb_flush(c);
    }
    std::free(reply);
  }
  if (IsSet(hwnd) && IsWindow(hwnd)) CallProc(hwnd, kWmSetFocus, AsWParam(previous), 0);
  return previous;
}

Hwnd WindowSystemX11::GetFocus() {
  std::lock_guard lock(mu_);
  return QueueOf(CurrentThread()).focus;
}

bool WindowSystemX11::SetForegroundWindow(Hwnd hwnd) {
  xcb_window_t xid = 0;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(TopLevelLocked(hwnd));
    if (!w || !VisibleLocked(*w)) return false;
    xid = w->xid;
  }
  xcb_connection_t* c = connection_->Get();
  if (!c) return false;
  const std::uint32_t stack = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, xid, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xid, XCB_CURRENT_TIME);
  // Under a window manager, the request it honours.
  xcb_client_message_event_t e = {};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = xid;
  e.type = connection_->Atoms().net_active_window;
  e.data.data32[0] = 1;  // from an application
  xcb_send_event(c, 0, connection_->Screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  return true;
}

Hwnd WindowSystemX11::GetForegroundWindow() {
  xcb_connection_t* c = Display();
  if (!c) return {};
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
  std::free(reply);
  if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return {};
  std::lock_guard lock(mu_);
  if (const WindowRecord* w = FindByX(focus)) return TopLevelLocked(w->hwnd);
  return Hwnd{kForeignWindowTag | focus};
}

// Any process may take the foreground on X.
bool WindowSystemX11::AllowSetForegroundWindow(std::uint32_t) { return true; }

}  // namespace vls::platform
