// GDI on Linux: every DC draws into 32-bit memory (B, G, R, X bytes, top-down), with the clip,
// colours, mode and font a DC has on Windows; text is laid out and drawn by the text renderer
// (fontconfig matching, FreeType glyphs in grayscale, HarfBuzz shaping, per-character fallback).
// Memory DCs, bitmaps, fonts and brushes work without any display, so measuring and drawing text
// off screen never opens one.
//
// A window DC (made by the window system for BeginPaint and GetDC) draws on an X window: what
// it draws reaches the window, clipped to the DC's region, by the time EndWindowDc returns; a
// BitBlt from a memory DC is one image transfer (MIT-SHM when the server has it).
//
// Threads: see gdi.hpp. The connection given is shared with the window system (xcb is
// thread-safe); the DPI callback may be called from any thread.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/internal/platform/gdi.hpp"

namespace vls::platform {

class GdiX11 : public Gdi {
 public:
  struct Options {
    // The window system's connection, opened at the first call; null without a display.
    std::function<xcb_connection_t*()> connection;
    // The system DPI (GetDeviceCaps' kLogPixelsX / kLogPixelsY).
    std::function<int()> dpi;
  };

  // A DC drawing on `window` (depth 24 on the root visual), whose client area is width x height,
  // clipped to the union of `clip` (client coordinates; empty: the whole client area).
  virtual Hdc NewWindowDc(xcb_window_t window, std::int32_t width, std::int32_t height,
                          std::vector<WinRect> clip) = 0;
  // The screen DC of GetDC with no window: for measuring and metrics (drawing on it shows
  // nothing).
  virtual Hdc NewScreenDc() = 0;
  // Ends a DC of NewWindowDc or NewScreenDc: what it drew is on the window, the requests are
  // flushed, the handle is freed.
  virtual void EndWindowDc(Hdc dc) = 0;

  // For tests: the pixels of a bitmap (B, G, R, X bytes, top-down), empty for an unknown one.
  virtual std::vector<std::uint8_t> BitmapBits(Hbitmap b, std::int32_t* width,
                                               std::int32_t* height) = 0;
};

std::shared_ptr<GdiX11> NewGdiX11(GdiX11::Options options);

}  // namespace vls::platform
