// Painting: the update regions (InvalidateRect, the server's Expose), WM_PAINT at once
// (UpdateWindow), and the DCs of BeginPaint and GetDC, made by GdiX11 on the window's X window.
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

namespace vls::platform {

// A null rectangle stands for the whole client area. The owner's thread is woken because its loop
// makes WM_PAINT from the region. An area clipped to nothing still returns true.
bool WindowSystemX11::InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) {
  std::lock_guard lock(mu_);
  WindowRecord* w = Find(hwnd);
  if (!w) return false;
  const WinRect all{0, 0, w->rect.Width(), w->rect.Height()};
  w->update.Add(r ? *r : all, all.Right, all.Bottom, erase);
  WakeLocked(w->thread);
  return true;
}

// Calls the procedure directly, ahead of whatever is queued, and with mu_ released since the
// handler's BeginPaint takes it. For another thread's window nothing is called; the region stays
// for that thread's loop.
void WindowSystemX11::UpdateWindow(Hwnd hwnd) {
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w || w->update.Empty() || !VisibleLocked(*w)) return;
  }
  if (OnOwnThread(hwnd)) CallProc(hwnd, kWmPaint, 0, 0);
}

// The region is copied and cleared in one locked step, so what is invalidated during painting
// forms a new region and brings another WM_PAINT. It is cleared even when no DC can be made,
// otherwise the loop would return WM_PAINT again and again.
Hdc WindowSystemX11::BeginPaint(Hwnd hwnd, PaintStruct& ps) {
  ps = PaintStruct{};
  std::vector<WinRect> clip;
  bool erase = false;
  xcb_window_t xid = 0;
  WinRect client;
  {
    std::lock_guard lock(mu_);
    WindowRecord* w = Find(hwnd);
    if (!w) return {};
    clip = w->update.Rects();
    ps.Paint = w->update.Bounds();
    erase = w->update.Erase();
    w->update.Clear();
    xid = w->xid;
    client = {0, 0, w->rect.Width(), w->rect.Height()};
  }
  // An empty region clips everything away (an empty list would mean the whole window).
  if (clip.empty()) clip.push_back(WinRect{});
  if (!options_.gdi || client.Right <= 0 || client.Bottom <= 0) return {};
  ps.Hdc = options_.gdi->NewWindowDc(xid, client.Right, client.Bottom, std::move(clip));
  if (erase && IsSet(ps.Hdc)) {
    // Erase is 1 when the procedure returns 0, which leaves the background to the painter.
    ps.Erase = CallProc(hwnd, kWmEraseBkgnd, AsWParam(ps.Hdc), 0) == 0 ? 1 : 0;
  }
  return ps.Hdc;
}

void WindowSystemX11::EndPaint(Hwnd, const PaintStruct& ps) {
  if (options_.gdi && IsSet(ps.Hdc)) options_.gdi->EndWindowDc(ps.Hdc);
}

Hdc WindowSystemX11::GetDC(Hwnd hwnd) {
  if (!options_.gdi) return {};
  if (!IsSet(hwnd)) return options_.gdi->NewScreenDc();
  xcb_window_t xid = 0;
  WinRect client;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w) return {};
    xid = w->xid;
    client = {0, 0, w->rect.Width(), w->rect.Height()};
  }
  if (client.Right <= 0 || client.Bottom <= 0) return {};
  // The empty list here means the whole window. The update region is neither used nor cleared, so
  // a pending WM_PAINT still comes.
  return options_.gdi->NewWindowDc(xid, client.Right, client.Bottom, {});
}

int WindowSystemX11::ReleaseDC(Hwnd, Hdc dc) {
  if (!options_.gdi || !IsSet(dc)) return 0;
  options_.gdi->EndWindowDc(dc);
  return 1;
}

}  // namespace vls::platform
