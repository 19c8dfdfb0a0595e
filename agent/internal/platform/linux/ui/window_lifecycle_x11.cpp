// Windows: their creation and destruction, geometry, visibility, state and titles, and the
// windows of other processes (FindWindow, their process, posts to them).
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agent/internal/platform/linux/ui/top_level_hints_x11.hpp"
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

namespace {

constexpr std::int32_t kDefaultWidth = 640;
constexpr std::int32_t kDefaultHeight = 480;

std::uint16_t Dimension(std::int32_t v) {
  return static_cast<std::uint16_t>(std::clamp(v, 1, 32767));
}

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

pid_t CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool IsPointerCarryingMessage(std::uint32_t message) { return CarriesPointers(message); }

bool WindowSystemX11::OnOwnThread(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w && w->thread == CurrentThread();
}

LResult WindowSystemX11::CallProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  std::shared_ptr<const WindowProc> proc;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* rec = Find(hwnd);
    if (!rec) return 0;
    proc = rec->cls->proc;
  }
  if (!proc || !*proc) return DefWindowProc(hwnd, message, w, l);
  return (*proc)(hwnd, message, w, l);
}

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
  const std::int32_t x = wc.X == kCwUseDefault ? 0 : wc.X;
  const std::int32_t y = wc.X == kCwUseDefault ? 0 : wc.Y;
  const std::int32_t width = wc.Width == kCwUseDefault ? kDefaultWidth : std::max(wc.Width, 0);
  const std::int32_t height = wc.Width == kCwUseDefault ? kDefaultHeight : std::max(wc.Height, 0);
  rect = {x, y, x + width, y + height};

  const xcb_window_t xid = xcb_generate_id(c);
  // No background: the window paints all of it (WM_ERASEBKGND), so the server never clears it
  // first and nothing flickers.
  const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST,
                                  EventMask(top_level), XCursorOf(cls->wc.Cursor)};
  xcb_create_window(
      c, XCB_COPY_FROM_PARENT, xid, top_level ? connection_->Screen()->root : parent_xid,
      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), Dimension(width),
      Dimension(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->Screen()->root_visual,
      XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
  if (top_level) {
    SetTopLevelHints(
        c, atoms, xid,
        {.class_name = cls->wc.Name,
         .style = wc.Style,
         .ex_style = wc.ExStyle,
         .rect = rect,
         .icon = cls->wc.Icon == kAppIcon ? AppIconProperty() : std::vector<std::uint32_t>{}});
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
    w.style = wc.Style & ~kWsVisible;
    w.ex_style = wc.ExStyle;
    w.parent = wc.Parent;
    w.id = top_level ? 0 : wc.MenuOrId;
    w.rect = rect;
    w.thread = CurrentThread();
    by_xid_[xid] = hwnd;
  }

  const std::u16string title16 = base::EncodeUTF16(wc.Title);
  const std::u16string class16 = base::EncodeUTF16(wc.ClassName);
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
  if (CallProc(hwnd, kWmNcCreate, 0, cs_param) == 0) {
    (void)DestroyWindow(hwnd);
    return base::Fail(FromCode(kErrorInvalidWindowHandle));
  }
  if (CallProc(hwnd, kWmCreate, 0, cs_param) == -1) {
    (void)DestroyWindow(hwnd);
    return base::Fail(FromCode(kErrorInvalidWindowHandle));
  }
  if (!IsWindow(hwnd)) return base::Fail(FromCode(kErrorInvalidWindowHandle));
  CallProc(hwnd, kWmSize, 0,
           MakeLParam(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)));
  CallProc(hwnd, kWmMove, 0,
           MakeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)));
  if (wc.Style & kWsVisible) {
    SetVisible(hwnd, true);
    if (top_level && !(wc.ExStyle & kWsExNoActivate)) SetForegroundWindow(hwnd);
  }
  return hwnd;
}

base::Error WindowSystemX11::DestroyWindow(Hwnd hwnd) {
  std::vector<Hwnd> tree;
  bool had_capture = false;
  Hwnd focus{};
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return FromCode(kErrorInvalidWindowHandle);
    if (w->thread != CurrentThread()) return FromCode(kErrorAccessDenied);
    if (w->destroying) return {};
    tree.push_back(hwnd);
    for (Hwnd child : DescendantsLocked(hwnd)) tree.push_back(child);
    for (Hwnd h : tree) Find(h)->destroying = true;
    had_capture = IsSet(capture_) && std::find(tree.begin(), tree.end(), capture_) != tree.end();
    const Hwnd f = QueueOf(w->thread).focus;
    if (IsSet(f) && std::find(tree.begin(), tree.end(), f) != tree.end()) focus = f;
  }
  if (had_capture) ReleaseCapture();
  if (IsSet(focus)) {
    {
      std::lock_guard lock(mu_);
      QueueOf(CurrentThread()).focus = {};
    }
    CallProc(focus, kWmKillFocus, 0, 0);
  }
  for (Hwnd h : tree) CallProc(h, kWmDestroy, 0, 0);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) CallProc(*it, kWmNcDestroy, 0, 0);

  for (Hwnd h : tree) StopTimersOf(h);
  xcb_window_t xid = 0;
  {
    std::lock_guard lock(mu_);
    xid = Find(hwnd)->xid;
    for (Hwnd h : tree) {
      by_xid_.erase(Find(h)->xid);
      windows_.erase(h);
    }
  }
  if (xcb_connection_t* c = connection_->Get()) {
    xcb_destroy_window(c, xid);
    xcb_flush(c);
  }
  return {};
}

bool WindowSystemX11::IsWindow(Hwnd hwnd) {
  const auto value = static_cast<std::uintptr_t>(hwnd);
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
    if (!w) return;
    w->style = visible ? w->style | kWsVisible : w->style & ~kWsVisible;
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
      xcb_send_event(c, 0, e.event,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&e));
    }
  }
  xcb_flush(c);
  CallProc(hwnd, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&pos));
}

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
  if (activate) SetForegroundWindow(hwnd);
  return was_visible;
}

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
    WindowRecord* w = Find(hwnd);
    if (!w) return false;
    now = {pos.X, pos.Y, pos.X + std::max(pos.Cx, 0), pos.Y + std::max(pos.Cy, 0)};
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
                                    static_cast<std::uint32_t>(now.Top), Dimension(now.Width()),
                                    Dimension(now.Height())};
    xcb_configure_window(c, xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    if (top_level) SetSizeHints(c, xid, now);
    xcb_flush(c);
  }
  CallProc(hwnd, kWmWindowPosChanged, 0, reinterpret_cast<LParam>(&pos));
  return true;
}

bool WindowSystemX11::MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w,
                                 std::int32_t h, bool repaint) {
  if (!ApplyPosition(hwnd, WinRect{x, y, x + std::max(w, 0), y + std::max(h, 0)},
                     kSwpNoZOrder | kSwpNoActivate)) {
    return false;
  }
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
    visible = (rec->style & kWsVisible) != 0;
  }
  if (!(flags & kSwpNoMove)) rect = {x, y, x + rect.Width(), y + rect.Height()};
  if (!(flags & kSwpNoSize)) rect.Right = rect.Left + std::max(w, 0);
  if (!(flags & kSwpNoSize)) rect.Bottom = rect.Top + std::max(h, 0);
  if (!ApplyPosition(hwnd, rect, flags)) return false;
  if (!(flags & kSwpNoZOrder)) {
    const auto after = static_cast<std::intptr_t>(insert_after);
    if (after == kHwndTopmost || after == kHwndNoTopmost) {
      std::uint32_t ex_style = 0;
      xcb_window_t xid = 0;
      {
        std::lock_guard lock(mu_);
        WindowRecord* rec = Find(hwnd);
        if (!rec || IsSet(rec->parent)) return rec != nullptr;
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
  if ((flags & kSwpShowWindow) && !visible) SetVisible(hwnd, true);
  if ((flags & kSwpHideWindow) && visible) SetVisible(hwnd, false);
  return true;
}

WinRect WindowSystemX11::GetClientRect(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? WinRect{0, 0, w->rect.Width(), w->rect.Height()} : WinRect{};
}

WinRect WindowSystemX11::GetWindowRect(Hwnd hwnd) {
  const WinRect client = GetClientRect(hwnd);
  const WinPoint origin = ClientToScreen(hwnd, {0, 0});
  return {origin.X, origin.Y, origin.X + client.Right, origin.Y + client.Bottom};
}

// The client area is the whole X window: the window manager's frame is outside and its own.
WinRect WindowSystemX11::AdjustWindowRectEx(WinRect client, std::uint32_t, std::uint32_t) {
  return client;
}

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

// On the window's thread the text goes through its procedure (an EDIT keeps its own); from
// another thread the title is read directly, as Windows does.
bool WindowSystemX11::SetWindowText(Hwnd hwnd, std::string_view text) {
  if (!IsWindow(hwnd)) return false;
  if (!OnOwnThread(hwnd)) {
    StoreTitle(hwnd, std::string(text));
    return true;
  }
  const std::u16string text16 = base::EncodeUTF16(text);
  return SendMessage(hwnd, kWmSetText, 0, reinterpret_cast<LParam>(text16.c_str())) != 0;
}

std::string WindowSystemX11::GetWindowText(Hwnd hwnd) {
  if (!OnOwnThread(hwnd)) return StoredTitle(hwnd);
  const LResult length = SendMessage(hwnd, kWmGetTextLength, 0, 0);
  if (length <= 0) return {};
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  const LResult got =
      SendMessage(hwnd, kWmGetText, buffer.size(), reinterpret_cast<LParam>(buffer.data()));
  buffer.resize(static_cast<size_t>(std::clamp<LResult>(got, 0, length)));
  return base::DecodeUTF16(buffer);
}

int WindowSystemX11::GetWindowTextLength(Hwnd hwnd) {
  if (!OnOwnThread(hwnd)) return static_cast<int>(base::EncodeUTF16(StoredTitle(hwnd)).size());
  return static_cast<int>(SendMessage(hwnd, kWmGetTextLength, 0, 0));
}

Hwnd WindowSystemX11::FindWindow(std::string_view class_name) {
  {
    std::lock_guard lock(mu_);
    for (const auto& [hwnd, w] : windows_) {
      if (!IsSet(w.parent) && base::EqualFold(w.cls->wc.Name, class_name)) return hwnd;
    }
  }
  xcb_connection_t* c = Display();
  if (!c) return {};
  // The top-level windows are the root's children, or their children under a window manager
  // that frames them.
  std::vector<xcb_window_t> candidates;
  auto children = [&](xcb_window_t parent) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return out;
    const xcb_window_t* list = xcb_query_tree_children(tree);
    out.assign(list, list + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
  };
  for (xcb_window_t top : children(connection_->Screen()->root)) {
    candidates.push_back(top);
    for (xcb_window_t inner : children(top)) candidates.push_back(inner);
  }
  std::vector<xcb_get_property_cookie_t> cookies;
  for (xcb_window_t w : candidates) {
    cookies.push_back(xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
  }
  Hwnd found{};
  for (size_t i = 0; i < cookies.size(); ++i) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookies[i], nullptr);
    if (!reply) continue;
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<size_t>(xcb_get_property_value_length(reply)));
    const size_t nul = value.find('\0');
    std::string_view class_part =
        nul == std::string_view::npos ? std::string_view{} : value.substr(nul + 1);
    if (!class_part.empty() && class_part.back() == '\0') class_part.remove_suffix(1);
    if (!IsSet(found) && !class_part.empty() && base::EqualFold(class_part, class_name)) {
      found = Hwnd{kForeignWindowTag | candidates[i]};
    }
    std::free(reply);
  }
  return found;
}

std::uint32_t WindowSystemX11::GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) {
  if (process_id) *process_id = 0;
  const auto value = static_cast<std::uintptr_t>(hwnd);
  if (value & kForeignWindowTag) {
    xcb_connection_t* c = Display();
    if (!c) return 0;
    const auto xid = static_cast<xcb_window_t>(value & ~kForeignWindowTag);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xid, connection_->Atoms().net_wm_pid, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    std::uint32_t pid = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
      pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    if (process_id) *process_id = pid;
    // The thread of another process is not published: its main thread (whose id is the pid).
    return pid;
  }
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  if (!w) return 0;
  if (process_id) *process_id = static_cast<std::uint32_t>(::getpid());
  return static_cast<std::uint32_t>(w->thread);
}

base::Error WindowSystemX11::PostToForeign(xcb_window_t xid, std::uint32_t message, WParam w,
                                           LParam l) {
  xcb_connection_t* c = Display();
  if (!c) return FromCode(kErrorInvalidWindowHandle);
  xcb_client_message_event_t e = {};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = xid;
  e.type = connection_->Atoms().posted_message;
  const auto lp = static_cast<std::uint64_t>(l);
  e.data.data32[0] = message;
  e.data.data32[1] = static_cast<std::uint32_t>(w);
  e.data.data32[2] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) >> 32);
  e.data.data32[3] = static_cast<std::uint32_t>(lp);
  e.data.data32[4] = static_cast<std::uint32_t>(lp >> 32);
  // No event mask: the event goes to the client that made the window.
  xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  if (xcb_generic_error_t* error = xcb_request_check(c, sent)) {
    std::free(error);
    return FromCode(kErrorInvalidWindowHandle);
  }
  return {};
}

}  // namespace vls::platform
