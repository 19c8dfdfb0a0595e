// Windows: their creation, destruction and showing; the calls of their procedures.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agent/internal/platform/linux/ui/top_level_hints_x11.hpp"
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

namespace {

constexpr std::int32_t kDefaultWidth = 640;
constexpr std::int32_t kDefaultHeight = 480;

// Keys and focus changes are selected only on top-level windows. A key press over a child
// therefore propagates in the server up to its top-level ancestor, where this side picks it up.
std::uint32_t EventMask(bool top_level) {
  std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                       XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                       XCB_EVENT_MASK_LEAVE_WINDOW;
  if (top_level) {
    mask |= XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
  }
  return mask;
}

// The system messages whose wParam or lParam is a pointer.
bool CarriesPointers(std::uint32_t message) {
  constexpr std::uint32_t kWmGetMinMaxInfo = 0x0024;
  constexpr std::uint32_t kWmMeasureItem = 0x002C;
  constexpr std::uint32_t kWmDeleteItem = 0x002D;
  constexpr std::uint32_t kWmCompareItem = 0x0039;
  constexpr std::uint32_t kWmNotify = 0x004E;
  constexpr std::uint32_t kWmHelp = 0x0053;
  constexpr std::uint32_t kWmStyleChanging = 0x007C;
  constexpr std::uint32_t kWmStyleChanged = 0x007D;
  constexpr std::uint32_t kWmNcCalcSize = 0x0083;
  switch (message) {
    case kWmGetMinMaxInfo:
    case kWmMeasureItem:
    case kWmDeleteItem:
    case kWmCompareItem:
    case kWmNotify:
    case kWmHelp:
    case kWmStyleChanging:
    case kWmStyleChanged:
    case kWmNcCalcSize:
    case kWmGetDlgCode:
    case kWmCreate:
    case kWmSetText:
    case kWmGetText:
    case kWmDrawItem:
    case kWmWindowPosChanging:
    case kWmWindowPosChanged:
    case kWmCopyData:
    case kWmNcCreate:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The kernel's thread id. Records keep it as their owner, and the ownership checks compare it with
// the caller's.
pid_t CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool IsPointerCarryingMessage(std::uint32_t message) { return CarriesPointers(message); }

// An unknown handle answers false, the same as a window owned by another thread.
bool WindowSystemX11::OnOwnThread(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w && w->thread == CurrentThread();
}

// The procedure's pointer is copied under the lock and called after the lock is released. The
// procedure can thus call back into methods that take mu_, and can destroy its own window while it
// runs. It runs on the calling thread; an unknown handle gives 0.
LResult WindowSystemX11::CallProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  std::shared_ptr<const WindowProc> proc;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    proc = rec->cls->proc;
  }
  // A class with no procedure, or with an empty one, gets the default handling.
  if (!proc || !*proc) return DefWindowProc(hwnd, message, w, l);
  return (*proc)(hwnd, message, w, l);
}

// Checks class and parent, creates the X window, records it, then sends the creation messages. The
// record has to exist before the first message, because the procedure already uses the handle. The
// window is made visible last, once the procedure has accepted it.
base::Result<Hwnd> WindowSystemX11::CreateWindowEx(const WindowCreation& wc) {
  std::shared_ptr<const ClassRecord> cls;
  xcb_window_t parent_xid = 0;
  WinRect rect;
  {
    std::lock_guard lock(mu_);
    auto it = classes_.find(ClassKey(wc.ClassName));
    if (it == classes_.end()) return base::Fail(FromCode(kErrorCannotFindWndClass));
    cls = it->second;
    if (IsSet(wc.Parent)) {
      const WindowRecord* parent = Find(wc.Parent);
      if (!parent) return base::Fail(FromCode(kErrorInvalidWindowHandle));
      parent_xid = parent->xid;
    }
  }
  xcb_connection_t* c = Display();
  if (!c) return base::Fail(FromCode(kErrorDeviceNotAvailable));
  const X11Atoms& atoms = connection_->Atoms();
  const bool top_level = !IsSet(wc.Parent);
  // X alone decides for both coordinates, and Width for both dimensions. With X at kCwUseDefault
  // and Y at 30 the window goes to (0, 0); with Width at kCwUseDefault it is 640 by 480 whatever
  // Height says. Negative sizes become 0.
  const std::int32_t x = wc.X == kCwUseDefault ? 0 : wc.X;
  const std::int32_t y = wc.X == kCwUseDefault ? 0 : wc.Y;
  const std::int32_t width = wc.Width == kCwUseDefault ? kDefaultWidth : std::max(wc.Width, 0);
  const std::int32_t height = wc.Width == kCwUseDefault ? kDefaultHeight : std::max(wc.Height, 0);
  rect = {x, y, x + width, y + height};

  const xcb_window_t xid = xcb_generate_id(c);
  // A topmost popup that takes no activation becomes override-redirect, so the window manager
  // neither places nor frames it. All three styles are needed, and a child never qualifies.
  const bool unmanaged = top_level && (wc.Style & kWsPopup) && (wc.ExStyle & kWsExTopmost) &&
                         (wc.ExStyle & kWsExNoActivate);
  // No background: the window paints all of it (WM_ERASEBKGND), so the server never clears it
  // first and nothing flickers. Values in the order of their mask bits.
  const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, unmanaged ? 1u : 0u,
                                  EventMask(top_level), XCursorOf(cls->wc.Cursor)};
  xcb_create_window(
      c, XCB_COPY_FROM_PARENT, xid, top_level ? connection_->Screen()->root : parent_xid,
      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), XDimension(width),
      XDimension(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->Screen()->root_visual,
      XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
          XCB_CW_CURSOR,
      values);
  if (top_level) {
    // Set before the window is mapped, since a window manager reads these properties when it first
    // manages the window.
    SetTopLevelHints(
        c, atoms, xid,
        {.class_name = cls->wc.Name,
         .style = wc.Style,
         .ex_style = wc.ExStyle,
         .rect = rect,
         .icon = cls->wc.Icon == kAppIcon ? AppIconProperty() : std::vector<std::uint32_t>{}});
  } else {
    SetControlIdProperty(c, atoms, xid, wc.MenuOrId);
  }
  xcb_flush(c);

  Hwnd hwnd;
  {
    std::lock_guard lock(mu_);
    hwnd = Hwnd{next_handle_};
    next_handle_ += 4;
    WindowRecord& w = windows_[hwnd];
    w.hwnd = hwnd;
    w.xid = xid;
    w.cls = cls;
    // The visible bit stays off until SetVisible turns it on at the end, so the window does not
    // count as visible during its creation messages.
    w.style = wc.Style & ~kWsVisible;
    w.ex_style = wc.ExStyle;
    w.parent = wc.Parent;
    // For a top-level window MenuOrId is a menu, not a control id, so no id is kept.
    w.id = top_level ? 0 : wc.MenuOrId;
    w.rect = rect;
    w.thread = CurrentThread();
    w.unmanaged = unmanaged;
    by_xid_[xid] = hwnd;
  }

  const std::u16string title16 = base::EncodeUTF16(wc.Title);
  const std::u16string class16 = base::EncodeUTF16(wc.ClassName);
  // The structure and both strings are locals of this call. A procedure that needs them after its
  // creation messages must copy them.
  CreateStruct cs;
  cs.CreateParams = wc.Param;
  cs.Instance = wc.Instance;
  cs.Menu = Hmenu{wc.MenuOrId};
  cs.Parent = wc.Parent;
  cs.Cx = width;
  cs.Cy = height;
  cs.X = x;
  cs.Y = y;
  cs.Style = static_cast<std::int32_t>(wc.Style);
  cs.Name = title16.c_str();
  cs.Class = class16.c_str();
  cs.ExStyle = wc.ExStyle;
  const LParam cs_param = reinterpret_cast<LParam>(&cs);
  // An answer of 0 here, or of -1 to kWmCreate below, refuses the window. DestroyWindow then
  // undoes the record and the X window, so the procedure still receives kWmDestroy and
  // kWmNcDestroy.
  if (CallProc(hwnd, kWmNcCreate, 0, cs_param) == 0) {
    (void)DestroyWindow(hwnd);
    return base::Fail(FromCode(kErrorInvalidWindowHandle));
  }
  if (CallProc(hwnd, kWmCreate, 0, cs_param) == -1) {
    (void)DestroyWindow(hwnd);
    return base::Fail(FromCode(kErrorInvalidWindowHandle));
  }
  // The procedure may have destroyed the window itself while answering that creation may go on.
  if (!IsWindow(hwnd)) return base::Fail(FromCode(kErrorInvalidWindowHandle));
  CallProc(hwnd, kWmSize, 0,
           MakeLParam(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)));
  // Coordinates are cut to 16 bits each: an x of -5 travels as 0xFFFB, and the receiver has to
  // read it as signed.
  CallProc(hwnd, kWmMove, 0,
           MakeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)));
  if (wc.Style & kWsVisible) {
    SetVisible(hwnd, true);
    if (top_level && !(wc.ExStyle & kWsExNoActivate)) SetForegroundWindow(hwnd);
  }
  return hwnd;
}

// Takes down a window and its descendants in phases: mark them, give up capture and focus, send
// the destruction messages, then drop timers, records and the X window. The handles stay valid
// during the messages. Only the owning thread may call it.
base::Error WindowSystemX11::DestroyWindow(Hwnd hwnd) {
  std::vector<Hwnd> tree;
  bool had_capture = false;
  Hwnd focus{};
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return FromCode(kErrorInvalidWindowHandle);
    if (w->thread != CurrentThread()) return FromCode(kErrorAccessDenied);
    // A procedure that calls DestroyWindow again from its destruction messages gets success and no
    // second round.
    if (w->destroying) return {};
    tree.push_back(hwnd);
    for (Hwnd child : DescendantsLocked(hwnd)) tree.push_back(child);
    // Marked under the same lock that collected the tree, so a parent destroying its children by
    // hand from kWmDestroy does not remove their records early.
    for (Hwnd h : tree) Find(h)->destroying = true;
    had_capture = IsSet(capture_) && std::find(tree.begin(), tree.end(), capture_) != tree.end();
    const Hwnd f = QueueOf(w->thread).focus;
    if (IsSet(f) && std::find(tree.begin(), tree.end(), f) != tree.end()) focus = f;
  }
  if (had_capture) ReleaseCapture();
  if (IsSet(focus)) {
    {
      // Cleared before kWmKillFocus goes out, so the procedure finds the focus already gone.
      std::lock_guard lock(mu_);
      QueueOf(CurrentThread()).focus = {};
    }
    CallProc(focus, kWmKillFocus, 0, 0);
  }
  // Parents hear kWmDestroy before their children, and kWmNcDestroy comes in the reverse order. A
  // tree of main, first, inner, second ends with second, inner, first, main.
  for (Hwnd h : tree) CallProc(h, kWmDestroy, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) CallProc(*it, kWmNcDestroy, 0, 0);

  // Stopped after the last message, so a timer started by a destruction handler goes too.
  for (Hwnd h : tree) StopTimersOf(h);
  xcb_window_t xid = 0;
  {
    std::lock_guard lock(mu_);
    xid = Find(hwnd)->xid;
    for (Hwnd h : tree) {
      // The X id is read from the record, so this entry has to go before the record does.
      by_xid_.erase(Find(h)->xid);
      windows_.erase(h);
    }
  }
  // One request is enough for the whole tree, as the server destroys subwindows with their parent.
  // Without a connection the records are gone all the same.
  if (xcb_connection_t* c = connection_->Get()) {
    // Waited for, as Windows' is synchronous: once DestroyWindow returns, no client sees the
    // window any more (a menu off the screen when TrackPopupMenu returns).
    std::free(xcb_request_check(c, xcb_destroy_window_checked(c, xid)));
  }
  return {};
}

bool WindowSystemX11::IsWindow(Hwnd hwnd) {
  const auto value = static_cast<std::uintptr_t>(hwnd);
  // The tag bit marks a handle made from another client's X id; the remaining bits are that id.
  // Such a handle costs a round trip, while one of this process is looked up in the records.
  if (value & kForeignWindowTag) {
    // Another process's window: whether the server still has it.
    xcb_connection_t* c = Display();
    if (!c) return false;
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(value & ~kForeignWindowTag)),
        nullptr);
    const bool exists = a != nullptr;
    std::free(a);
    return exists;
  }
  std::lock_guard lock(mu_);
  return Find(hwnd) != nullptr;
}

// Announces the change, records it, sends the request to the server, then reports it done. Changes
// a procedure makes to pos reach the last message but do not stop the showing or hiding.
void WindowSystemX11::SetVisible(Hwnd hwnd, bool visible) {
  CallProc(hwnd, kWmShowWindow, visible ? 1 : 0, 0);
  WindowPos pos;
  pos.Hwnd = hwnd;
  pos.Flags = (visible ? kSwpShowWindow : kSwpHideWindow) | kSwpNoMove | kSwpNoSize | kSwpNoZOrder |
              kSwpNoActivate | kSwpNoClientMove | kSwpNoClientSize;
  CallProc(hwnd, kWmWindowPosChanging, 0, reinterpret_cast<LParam>(&pos));
  xcb_window_t xid = 0;
  bool top_level = false;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    // The two messages above ran the window's procedure, which may have destroyed it.
    if (!w) return;
    w->style = visible ? w->style | kWsVisible : w->style & ~kWsVisible;
    // A window that appears needs painting in full: 300 by 200 adds {0, 0, 300, 200}. The owner
    // thread is woken below to notice it.
    if (visible)
      w->update.Add({0, 0, w->rect.Width(), w->rect.Height()}, w->rect.Width(), w->rect.Height(),
                    true);
    xid = w->xid;
    top_level = !IsSet(w->parent);
    WakeLocked(w->thread);
  }
  xcb_connection_t* c = connection_->Get();
  if (visible) {
    xcb_map_window(c, xid);
  } else {
    xcb_unmap_window(c, xid);
    if (top_level) {
      // A window manager withdraws a top-level window on this synthetic event (ICCCM 4.1.4).
      xcb_unmap_notify_event_t e = {};
      e.response_type = XCB_UNMAP_NOTIFY;
      e.event = connection_->Screen()->root;
      e.window = xid;
      // Needed beside the unmap request because an iconified window is already unmapped, and the
      // server would then report nothing to the window manager.
      xcb_send_event(c, 0, e.event,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&e));
    }
  }
  xcb_flush(c);
  CallProc(hwnd, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&pos));
}

// Returns whether the window was visible before, not whether the call worked. Each command other
// than kSwHide is treated as a plain show.
bool WindowSystemX11::ShowWindow(Hwnd hwnd, int command) {
  bool was_visible = false;
  bool activate = false;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return false;
    was_visible = (w->style & kWsVisible) != 0;
    activate = !IsSet(w->parent) && !(w->ex_style & kWsExNoActivate);
  }
  if (command == kSwHide) {
    if (was_visible) SetVisible(hwnd, false);
    return was_visible;
  }
  if (!was_visible) SetVisible(hwnd, true);
  // Done even when the window was visible already, so showing it again still brings it to the
  // foreground. Children and windows with kWsExNoActivate are left out.
  if (activate) SetForegroundWindow(hwnd);
  return was_visible;
}

}  // namespace vls::platform
