/*
 * Gives the X11 capture code one checked connection and sorts its damage events. The accessors go
 * through Get(), which announces the extension versions at the first working call, so the flags
 * are set before they are read. TakeDamage() drains the event queue into one set for all damage
 * objects, and each caller removes only its own id from it.
 */
#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"

#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <utility>

namespace vls::platform {

CaptureConnectionX11::CaptureConnectionX11(std::string display_name)
    : connection_(std::move(display_name)) {}

xcb_connection_t* CaptureConnectionX11::Get() {
  xcb_connection_t* c = connection_.Get();
  if (!c || xcb_connection_has_error(c)) return nullptr;
  // Runs only once the connection works, so a failed open does not use up the flag; threads
  // arriving meanwhile wait until the extension flags are written.
  std::call_once(announced_, [this] { AnnounceVersions(); });
  return c;
}

xcb_window_t CaptureConnectionX11::Root() { return Get() ? connection_.Screen()->root : 0; }
bool CaptureConnectionX11::HasShm() { return Get() && connection_.HasShm(); }
bool CaptureConnectionX11::HasDamage() { return Get() && has_damage_; }
bool CaptureConnectionX11::HasXFixes() { return Get() && has_xfixes_; }

void CaptureConnectionX11::AnnounceVersions() {
  // Takes the connection directly: the class's own Get() would enter call_once again from inside
  // it and never return.
  xcb_connection_t* c = connection_.Get();
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  }
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes && xfixes->present) {
    xcb_xfixes_query_version_reply_t* v =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    // The request for the cursor with its name came with XFixes 2, so an older server counts as
    // having none.
    has_xfixes_ = v && v->major_version >= 2;
    std::free(v);
  }
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  // DAMAGE builds on XFixes regions, so this step has to follow the XFixes one.
  if (damage && damage->present && has_xfixes_) {
    xcb_damage_query_version_reply_t* v =
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
    has_damage_ = v != nullptr;
    damage_event_ = damage->first_event;
    std::free(v);
  }
}

bool CaptureConnectionX11::TakeDamage(xcb_damage_damage_t damage) {
  xcb_connection_t* c = Get();
  // Held while polling too, so an event one thread has read is in the set before another thread
  // looks there.
  std::lock_guard lock(mu_);
  if (c) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      // The mask drops the top bit, which marks events sent by a client; the event number counts
      // from the base the server assigned.
      if ((e->response_type & 0x7F) == damage_event_ + XCB_DAMAGE_NOTIFY) {
        damaged_.insert(reinterpret_cast<xcb_damage_notify_event_t*>(e)->damage);
      }
      std::free(e);
    }
  }
  // Several events for one object collapse into one entry, so this call answers true and the next
  // false until new damage arrives.
  return damaged_.erase(damage) > 0;
}

// The server's ids can be used again, and an entry left behind would make a new object look
// damaged.
void CaptureConnectionX11::Forget(xcb_damage_damage_t damage) {
  std::lock_guard lock(mu_);
  damaged_.erase(damage);
}

std::shared_ptr<CaptureConnectionX11> NewCaptureConnectionX11(std::string display_name) {
  return std::make_shared<CaptureConnectionX11>(std::move(display_name));
}

}  // namespace vls::platform
