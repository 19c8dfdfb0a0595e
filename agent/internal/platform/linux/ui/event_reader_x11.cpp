// The one reader of the connection's events, on a thread of the backend: each X event becomes
// what Windows makes of it, in the queue of the thread owning the window (update regions,
// input, posted messages, or work run on that thread: activation, a size set by the window
// manager).
#include <cstdlib>
#include <utility>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kCsDblClks = 0x8;
constexpr xcb_timestamp_t kDoubleClickMs = 500;  // Windows' default
constexpr int kDoubleClickDistance = 4;          // SM_CXDOUBLECLK / 2, either way
constexpr std::uint8_t kButtonLeft = 1;
constexpr std::uint8_t kButtonRight = 3;
constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;

std::uint32_t MouseKeys(std::uint16_t state) {
  std::uint32_t keys = 0;
  if (state & XCB_KEY_BUT_MASK_BUTTON_1) keys |= kMkLButton;
  if (state & XCB_KEY_BUT_MASK_BUTTON_3) keys |= kMkRButton;
  if (state & XCB_KEY_BUT_MASK_SHIFT) keys |= kMkShift;
  if (state & XCB_KEY_BUT_MASK_CONTROL) keys |= kMkControl;
  return keys;
}

LParam Point(int x, int y) {
  return MakeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
}

}  // namespace

void WindowSystemX11::StartReader(xcb_connection_t* c) {
  helper_window_ = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, helper_window_, connection_->Screen()->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  keyboard_.Setup(c);
  clipboard_ = std::make_unique<ClipboardX11>(c, connection_->Atoms(), helper_window_);
  // Where the pointer is until the reader sees it move.
  if (xcb_query_pointer_reply_t* at =
          xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->Screen()->root), nullptr)) {
    NotePointer(at->root_x, at->root_y);
    std::free(at);
  }
  xcb_flush(c);
  reader_ = std::thread([this] { ReadEvents(); });
}

void WindowSystemX11::ReadEvents() {
  xcb_connection_t* c = connection_->Get();
  const xcb_atom_t stop = connection_->Atoms().stop_reader;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const bool stopping =
        (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
        reinterpret_cast<const xcb_client_message_event_t*>(event)->type == stop &&
        reinterpret_cast<const xcb_client_message_event_t*>(event)->window == helper_window_;
    if (!stopping) HandleEvent(event);
    std::free(event);
    if (stopping) return;
  }
  HandleConnectionLost();
}

void WindowSystemX11::HandleEvent(const xcb_generic_event_t* event) {
  switch (event->response_type & 0x7F) {
    case 0:  // an error of a request whose failure the caller ignores
      return;
    case XCB_EXPOSE: {
      const auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
      std::lock_guard lock(mu_);
      if (WindowRecord* w = FindByX(e->window)) {
        w->update.Add({e->x, e->y, e->x + e->width, e->y + e->height}, w->rect.Width(),
                      w->rect.Height(), true);
        WakeLocked(w->thread);
      }
      return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
      HandlePointerEvent(event);
      return;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      HandleKeyEvent(reinterpret_cast<const xcb_key_press_event_t*>(event),
                     (event->response_type & 0x7F) == XCB_KEY_PRESS);
      return;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      const auto* e = reinterpret_cast<const xcb_focus_in_event_t*>(event);
      // Grabs (a menu's) do not change the active window; nor does the focus moving within it.
      if (e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB) return;
      if (e->detail == XCB_NOTIFY_DETAIL_INFERIOR || e->detail == XCB_NOTIFY_DETAIL_POINTER ||
          e->detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || e->detail == XCB_NOTIFY_DETAIL_NONE) {
        return;
      }
      HandleFocusEvent(e->event, (event->response_type & 0x7F) == XCB_FOCUS_IN);
      return;
    }
    case XCB_CLIENT_MESSAGE:
      HandleClientMessage(reinterpret_cast<const xcb_client_message_event_t*>(event));
      return;
    case XCB_CONFIGURE_NOTIFY:
      HandleConfigure(reinterpret_cast<const xcb_configure_notify_event_t*>(event));
      return;
    case XCB_REPARENT_NOTIFY:
      HandleReparent(reinterpret_cast<const xcb_reparent_notify_event_t*>(event));
      return;
    case XCB_DESTROY_NOTIFY:
      HandleDestroyed(reinterpret_cast<const xcb_destroy_notify_event_t*>(event));
      return;
    case XCB_MAPPING_NOTIFY:
      if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request ==
          XCB_MAPPING_KEYBOARD) {
        keyboard_.Reload();
      }
      return;
    default:
      if (clipboard_ && clipboard_->HandleEvent(event)) return;
      keyboard_.HandleEvent(event);
      return;
  }
}

void WindowSystemX11::HandlePointerEvent(const xcb_generic_event_t* event) {
  // Motion, presses and crossings share their first fields' layout.
  const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
  const std::uint8_t type = event->response_type & 0x7F;
  const std::uint8_t button = reinterpret_cast<const xcb_button_press_event_t*>(event)->detail;
  if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
    if (button == kButtonLeft) held_[kVkLButton] = type == XCB_BUTTON_PRESS;
    if (button == kButtonRight) held_[kVkRButton] = type == XCB_BUTTON_PRESS;
  }
  NotePointer(e->root_x, e->root_y);
  std::lock_guard lock(mu_);
  WindowRecord* w = FindByX(e->event);
  if (!w) return;
  if (type == XCB_ENTER_NOTIFY) {
    pointer_window_ = e->event;
    return;
  }
  if (type == XCB_LEAVE_NOTIFY) {
    // Entering a child leaves the parent too, as on Windows.
    if (w->track_leave) {
      w->track_leave = false;
      InputEvent leave;
      leave.msg = Msg{w->hwnd, kWmMouseLeave};
      leave.msg.PtX = e->root_x;
      leave.msg.PtY = e->root_y;
      AddInputLocked(w->thread, std::move(leave));
    }
    return;
  }
  if (type == XCB_MOTION_NOTIFY) pointer_window_ = e->event;

  // A disabled window's input goes to its parent; a disabled top-level window gets none.
  int x = e->event_x;
  int y = e->event_y;
  while (!IsSet(capture_) && (w->style & kWsDisabled) && IsSet(w->parent)) {
    x += w->rect.Left;
    y += w->rect.Top;
    w = Find(w->parent);
  }
  if (!IsSet(capture_) && (w->style & kWsDisabled)) return;

  std::uint32_t keys = MouseKeys(e->state);
  InputEvent input;
  input.kind = InputKind::kMouse;
  input.msg.Hwnd = w->hwnd;
  input.msg.LParam = Point(x, y);
  input.msg.PtX = e->root_x;
  input.msg.PtY = e->root_y;
  input.server_time = e->time;
  if (type == XCB_MOTION_NOTIFY) {
    input.msg.Message = kWmMouseMove;
  } else if (type == XCB_BUTTON_PRESS && (button == kWheelUp || button == kWheelDown)) {
    input.msg.Message = kWmMouseWheel;
    const int delta = button == kWheelUp ? kWheelDelta : -kWheelDelta;
    input.msg.WParam = MakeWParam(static_cast<std::uint16_t>(keys),
                                  static_cast<std::uint16_t>(static_cast<std::int16_t>(delta)));
    input.msg.LParam = Point(e->root_x, e->root_y);
  } else if (button == kButtonLeft || button == kButtonRight) {
    const bool press = type == XCB_BUTTON_PRESS;
    const std::uint32_t bit = button == kButtonLeft ? kMkLButton : kMkRButton;
    keys = press ? keys | bit : keys & ~bit;
    if (press) {
      input.press_xid = e->event;
      const bool double_click = (w->cls->wc.Style & kCsDblClks) && last_click_.xid == e->event &&
                                last_click_.button == button &&
                                e->time - last_click_.time <= kDoubleClickMs &&
                                std::abs(last_click_.x - e->root_x) <= kDoubleClickDistance &&
                                std::abs(last_click_.y - e->root_y) <= kDoubleClickDistance;
      input.msg.Message = button == kButtonLeft ? (double_click ? kWmLButtonDblClk : kWmLButtonDown)
                                                : kWmRButtonDown;
      last_click_ =
          double_click ? LastClick{} : LastClick{e->event, button, e->time, e->root_x, e->root_y};
      // A click activates its window, as on Windows (a window manager would do the same); a
      // menu never takes the activation from its owner.
      const WindowRecord* top = Find(TopLevelLocked(w->hwnd));
      if (top && !(top->ex_style & kWsExNoActivate) && !top->menu) {
        if (active_xid_.load() != top->xid) click_activated_xid_ = top->xid;
        xcb_set_input_focus(connection_->Get(), XCB_INPUT_FOCUS_PARENT, top->xid, XCB_CURRENT_TIME);
        xcb_flush(connection_->Get());
      }
    } else {
      input.msg.Message = button == kButtonLeft ? kWmLButtonUp : kWmRButtonUp;
    }
  } else {
    return;  // the middle button, horizontal wheels
  }
  if (input.msg.Message != kWmMouseWheel) input.msg.WParam = keys;
  AddInputLocked(w->thread, std::move(input));
}

void WindowSystemX11::HandleKeyEvent(const xcb_key_press_event_t* e, bool press) {
  const TranslatedKey key = keyboard_.Translate(e->detail);
  if (key.virtual_key == 0 || key.virtual_key >= held_.size()) return;
  const bool was_down = held_[key.virtual_key];
  if (press) held_[key.virtual_key] = true;
  const bool alt = held_[kVkMenu];
  if (!press) held_[key.virtual_key] = false;
  // Alt makes the system keys; Ctrl+Alt (AltGr on Windows) does not.
  const bool system = alt && !held_[kVkControl];

  const std::uint32_t flags = 1u | (key.scan_code & 0xFF) << 16 | (key.extended ? 1u << 24 : 0u) |
                              (alt ? 1u << 29 : 0u) | ((press ? was_down : true) ? 1u << 30 : 0u) |
                              (press ? 0u : 1u << 31);
  NotePointer(e->root_x, e->root_y);
  std::lock_guard lock(mu_);
  const WindowRecord* w = FindByX(e->event);
  if (!w) return;
  const WindowRecord* top = Find(TopLevelLocked(w->hwnd));
  if (!top || (top->style & kWsDisabled)) return;
  InputEvent input;
  input.kind = InputKind::kKey;
  input.msg.Hwnd = top->hwnd;
  input.msg.Message =
      press ? (system ? kWmSysKeyDown : kWmKeyDown) : (system ? kWmSysKeyUp : kWmKeyUp);
  input.msg.WParam = key.virtual_key;
  input.msg.LParam = static_cast<LParam>(flags);
  input.msg.PtX = e->root_x;
  input.msg.PtY = e->root_y;
  if (press) {
    if (next_key_text_ == 0) ++next_key_text_;
    input.msg.Private = next_key_text_++;
    input.text = key.text;
  }
  AddInputLocked(top->thread, std::move(input));
}

void WindowSystemX11::HandleFocusEvent(xcb_window_t window, bool in) {
  // Whether the window comes in by the click that gave it the focus.
  const bool clicked = in && click_activated_xid_ == window;
  if (in) click_activated_xid_ = 0;
  std::lock_guard lock(mu_);
  const WindowRecord* w = FindByX(window);
  if (!w || IsSet(w->parent)) return;
  if (in) {
    active_xid_ = window;
  } else if (active_xid_ == window) {
    active_xid_ = 0;
  }
  const Hwnd hwnd = w->hwnd;
  const WParam state = !in ? kWaInactive : clicked ? kWaClickActive : kWaActive;
  QueueTaskLocked(w->thread, [this, hwnd, window, in, state] {
    // Activation is synchronous on Windows: a window made active and then left before its
    // thread came to it is not told it is active (it would take the focus from the one now
    // active), nor told it lost an activation it has again.
    if ((active_xid_.load() == window) != in) return;
    // Nor is it told so once the focus has gone elsewhere since, by the program's own request
    // that the reader has not seen yet (a message box shown over its disabled owner): the server
    // answers after carrying out this connection's earlier requests.
    if (in && GetForegroundWindow() != hwnd) return;
    CallProc(hwnd, kWmActivate, state, 0);
    if (!in) KillFocusWithin(hwnd);
  });
}

void WindowSystemX11::KillFocusWithin(Hwnd top_level) {
  Hwnd lost{};
  {
    std::lock_guard lock(mu_);
    ThreadQueue& q = QueueOf(CurrentThread());
    if (IsSet(q.focus) && IsInTreeLocked(top_level, q.focus)) lost = std::exchange(q.focus, Hwnd{});
  }
  // The window taking the focus is another program's, or none.
  if (IsSet(lost)) CallProc(lost, kWmKillFocus, 0, 0);
}

void WindowSystemX11::HandleClientMessage(const xcb_client_message_event_t* e) {
  const X11Atoms& atoms = connection_->Atoms();
  std::lock_guard lock(mu_);
  const WindowRecord* w = FindByX(e->window);
  if (!w || e->format != 32) return;
  Msg m{w->hwnd};
  Stamp(m);
  if (e->type == atoms.wm_protocols && e->data.data32[0] == atoms.wm_delete_window) {
    // The close box: only a window with a system menu has one on Windows. A window no manager
    // holds has none: another client asks it to close, as a WM_CLOSE another process posts.
    if (!(w->style & kWsSysMenu) && !w->unmanaged) return;
    m.Message = kWmClose;
  } else if (e->type == atoms.posted_message) {
    // From another client: integers only.
    const std::uint32_t message = e->data.data32[0];
    if (message != kWmNull && (message < kWmUser || message > 0xBFFF)) return;
    m.Message = message;
    m.WParam = static_cast<WParam>(e->data.data32[1] | std::uint64_t{e->data.data32[2]} << 32);
    m.LParam = static_cast<LParam>(e->data.data32[3] | std::uint64_t{e->data.data32[4]} << 32);
  } else {
    return;
  }
  ThreadQueue& q = QueueOf(w->thread);
  q.posted.push_back(m);
  q.wake.notify_all();
}

void WindowSystemX11::HandleConfigure(const xcb_configure_notify_event_t* e) {
  std::lock_guard lock(mu_);
  WindowRecord* w = FindByX(e->window);
  if (!w || IsSet(w->parent)) return;
  // Made before our last change of the window was done: what it says is out of date.
  const std::uint32_t sequence = reinterpret_cast<const xcb_generic_event_t*>(e)->full_sequence;
  const std::uint32_t ours = w->configure_sequence;
  if (static_cast<std::int32_t>(sequence - ours) < 0) return;
  // A window manager's frame holds the window: a real event gives the place in the frame, and
  // the manager tells the place on the screen by a synthetic one (ICCCM 4.1.5).
  const bool synthetic = (e->response_type & 0x80) != 0;
  const bool placed = synthetic || !w->framed;
  const int width = w->rect.Width() < 1 ? 1 : w->rect.Width();
  const int height = w->rect.Height() < 1 ? 1 : w->rect.Height();
  const bool sized = e->width != width || e->height != height;
  const bool moved = placed && (e->x != w->rect.Left || e->y != w->rect.Top);
  if (!sized && !moved) return;
  const Hwnd hwnd = w->hwnd;
  const WinRect now{moved ? e->x : w->rect.Left, moved ? e->y : w->rect.Top, 0, 0};
  const int new_width = sized ? e->width : w->rect.Width();
  const int new_height = sized ? e->height : w->rect.Height();
  QueueTaskLocked(w->thread, [this, hwnd, ours, now, new_width, new_height, moved, sized] {
    WindowPos pos;
    {
      std::lock_guard lock(mu_);
      WindowRecord* rec = Find(hwnd);
      // The program placed the window since: its place holds.
      if (!rec || rec->configure_sequence != ours) return;
      rec->rect = {now.Left, now.Top, now.Left + new_width, now.Top + new_height};
      pos = {hwnd,
             Hwnd{},
             now.Left,
             now.Top,
             new_width,
             new_height,
             kSwpNoZOrder | kSwpNoActivate | (moved ? 0 : kSwpNoMove | kSwpNoClientMove) |
                 (sized ? 0 : kSwpNoSize | kSwpNoClientSize)};
    }
    CallProc(hwnd, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&pos));
  });
}

void WindowSystemX11::HandleReparent(const xcb_reparent_notify_event_t* e) {
  std::lock_guard lock(mu_);
  if (WindowRecord* w = FindByX(e->window); w && !IsSet(w->parent)) {
    w->framed = e->parent != connection_->Screen()->root;
  }
}

}  // namespace vls::platform
