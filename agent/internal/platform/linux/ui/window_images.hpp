// The transfer of pixels between memory and an X window (depth 24 on the root visual, 32 bits a
// pixel): one image request per transfer, restricted by the server to clip rectangles. Through
// a shared-memory segment (MIT-SHM) when the server offers it and can attach one (a local
// server), else as PutImage requests of as many rows as the request size limit allows.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <span>

#include "agent/internal/platform/linux/ui/surface.hpp"

namespace vls::platform {

class WindowImages {
 public:
  // `use_shm` false keeps to PutImage whatever the server offers.
  explicit WindowImages(xcb_connection_t* connection, bool use_shm = true);

  // The rectangle `area` of `src` to (x, y) of `window`, drawn only within `clip` (window
  // coordinates); false when the server refused it.
  bool Put(xcb_window_t window, const PixelSource& src, const WinRect& area, std::int32_t x,
           std::int32_t y, std::span<const WinRect> clip);
  // The pixels of `area` of `window` (within the window); none when the server refused it (an
  // unmapped window).
  std::optional<Surface> Get(xcb_window_t window, const WinRect& area);
  // The pixels of `area` of `window` as far as they lie on the screen, black beyond its edges
  // (the server reads nothing there); none when the server refused (an unmapped window, one
  // on another screen).
  std::optional<Surface> GetShown(xcb_window_t window, const WinRect& area);

  bool UsesShm() const { return shm_; }

 private:
  // The pixels of `area` written to `out` as the server takes them (its byte order).
  void Pack(const PixelSource& src, const WinRect& area, std::uint8_t* out) const;
  // 1 when drawn, 0 when the server refused, -1 when no segment could be shared.
  int PutShm(xcb_window_t window, xcb_gcontext_t gc, const PixelSource& src, const WinRect& area,
             std::int32_t x, std::int32_t y);
  bool PutRows(xcb_window_t window, xcb_gcontext_t gc, const std::vector<std::uint8_t>& pixels,
               const WinRect& area, std::int32_t x, std::int32_t y);

  xcb_connection_t* connection_;
  bool shm_ = false;
  bool msb_first_ = false;  // the server's image byte order
};

}  // namespace vls::platform
