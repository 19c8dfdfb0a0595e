// Dragging a window by its caption: a left press where the window's WM_NCHITTEST answers
// HTCAPTION becomes WM_NCLBUTTONDOWN (WM_NCLBUTTONDBLCLK for a double click); its default
// handling takes the mouse and moves the window with the pointer (SetWindowPos, so the window's
// WM_WINDOWPOSCHANGING may change each place) until the button is released. Windows runs a
// loop of its own meanwhile; here the thread's own loop goes on and the drag consumes the
// mouse messages.
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {

std::uint16_t WindowSystemX11::HitTest(const Msg& msg) {
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(msg.Hwnd);
    if (!w || IsSet(w->parent)) return kHtClient;
  }
  const LResult hit = CallProc(
      msg.Hwnd, kWmNcHitTest, 0,
      MakeLParam(static_cast<std::uint16_t>(msg.PtX), static_cast<std::uint16_t>(msg.PtY)));
  return static_cast<std::uint16_t>(hit);
}

void WindowSystemX11::StartDrag(Hwnd hwnd, WinPoint grab) {
  WinPoint origin;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w || w->thread != CurrentThread() || IsSet(w->parent)) return;
    origin = {w->rect.Left, w->rect.Top};
  }
  SetCapture(hwnd);
  std::lock_guard lock(mu_);
  QueueOf(CurrentThread()).drag = {hwnd, grab, origin};
}

void WindowSystemX11::ContinueDrag(const Msg& msg) {
  ThreadQueue::Drag drag;
  bool ended = false;
  {
    std::lock_guard lock(mu_);
    ThreadQueue& q = QueueOf(CurrentThread());
    drag = q.drag;
    // Over when the button comes up, the mouse was taken by another window or the window went.
    ended = msg.Message == kWmLButtonUp || capture_ != drag.hwnd || !Find(drag.hwnd);
    if (ended) q.drag = {};
  }
  if (ended) {
    if (GetCapture() == drag.hwnd) ReleaseCapture();
    return;
  }
  if (msg.Message != kWmMouseMove) return;
  SetWindowPos(drag.hwnd, Hwnd{}, drag.origin.X + (msg.PtX - drag.grab.X),
               drag.origin.Y + (msg.PtY - drag.grab.Y), 0, 0,
               kSwpNoSize | kSwpNoZOrder | kSwpNoActivate);
}

}  // namespace vls::platform
