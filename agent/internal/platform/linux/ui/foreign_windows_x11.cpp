// The windows of other processes: FindWindow over the display's tree, their process, and the
// posts that reach them as ClientMessages of our own atom (the message, then wParam and lParam
// in 32-bit halves).
#include <unistd.h>

#include <cstdlib>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"

namespace vls::platform {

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
  for (xcb_window_t top : ChildWindows(c, connection_->Screen()->root)) {
    candidates.push_back(top);
    for (xcb_window_t inner : ChildWindows(c, top)) candidates.push_back(inner);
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
