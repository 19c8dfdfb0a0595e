// Windows that end without the program: destroyed by another client, or lost with the display
// connection. Windows has neither; the nearest is another process posting WM_CLOSE, and so it
// is told: each such top-level window gets WM_CLOSE and shows no more (IsWindowVisible is
// false), while its record stays until the program destroys it.
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {

void WindowSystemX11::HandleDestroyed(const xcb_destroy_notify_event_t* e) {
  std::lock_guard lock(mu_);
  // DestroyWindow forgets the X id before it asks the server: a known id was destroyed by
  // another client (or with an ancestor another client destroyed).
  WindowRecord* w = FindByX(e->window);
  if (!w || w->gone) return;
  w->gone = true;
  if (IsSet(w->parent)) return;
  Msg m{w->hwnd, kWmClose};
  Stamp(m);
  ThreadQueue& q = QueueOf(w->thread);
  q.posted.push_back(m);
  q.wake.notify_all();
}

void WindowSystemX11::HandleConnectionLost() {
  std::lock_guard lock(mu_);
  for (auto& [hwnd, w] : windows_) {
    if (w.gone) continue;
    w.gone = true;
    if (IsSet(w.parent)) continue;
    Msg m{hwnd, kWmClose};
    Stamp(m);
    ThreadQueue& q = QueueOf(w.thread);
    q.posted.push_back(m);
    q.wake.notify_all();
  }
}

}  // namespace vls::platform
