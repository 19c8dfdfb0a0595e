// The transfer of pixels between memory and an X window (depth 24 on the root visual, 32 bits a
// pixel): one image request per transfer, restricted by the server to clip rectangles. Through
// a shared-memory segment (MIT-SHM) when the server offers it and can attach one (a local
// server), else as PutImage requests of as many rows as the request size limit allows.
//
// The segment is made once and kept (grown when a larger image comes), and a transfer through
// it waits for no answer: the server reads it after the request leaves. The next transfer
// rewrites it only once the server is known to be done with the previous one, which the
// connection usually knows already (any later reply or event tells it), else it asks (one
// round trip); so does Shown(), for whoever must know the pixels are on the screen. Not
// thread-safe: its owner serializes the calls.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <optional>
#include <span>

#include "agent/internal/platform/linux/ui/surface.hpp"

namespace vls::platform {

class WindowImages {
 public:
  // `use_shm` false keeps to PutImage whatever the server offers.
  explicit WindowImages(xcb_connection_t* connection, bool use_shm = true);
  ~WindowImages();
  WindowImages(const WindowImages&) = delete;
  WindowImages& operator=(const WindowImages&) = delete;

  // The rectangle `area` of `src` to (x, y) of `window`, drawn only within `clip` (window
  // coordinates); false when the server refused it. A transfer through shared memory is not
  // waited for: the server's refusal of it (a window destroyed meanwhile) goes unreported.
  bool Put(xcb_window_t window, const PixelSource& src, const WinRect& area, std::int32_t x,
           std::int32_t y, std::span<const WinRect> clip);
  // The pixels of `area` of `window` (within the window); none when the server refused it (an
  // unmapped window).
  std::optional<Surface> Get(xcb_window_t window, const WinRect& area);
  // The pixels of `area` of `window` as far as they lie on the screen, black beyond its edges
  // (the server reads nothing there); none when the server refused (an unmapped window, one
  // on another screen).
  std::optional<Surface> GetShown(xcb_window_t window, const WinRect& area);

  // Until the server has drawn what the transfers so far sent: other clients then see it.
  void Shown();

  bool UsesShm() const { return shm_; }

 private:
  // The pixels of `area` written to `out` as the server takes them (its byte order).
  void Pack(const PixelSource& src, const WinRect& area, std::uint8_t* out) const;
  // False when no segment could be shared: the caller sends the pixels in requests.
  bool PutShm(xcb_window_t window, xcb_gcontext_t gc, const PixelSource& src, const WinRect& area,
              std::int32_t x, std::int32_t y);
  // The segment holding at least `size` bytes, which the server no longer reads; false when
  // none could be shared (shared memory is then given up).
  bool SegmentFor(std::size_t size);
  void DropSegment();
  bool PutRows(xcb_window_t window, xcb_gcontext_t gc, const std::vector<std::uint8_t>& pixels,
               const WinRect& area, std::int32_t x, std::int32_t y);

  xcb_connection_t* connection_;
  bool shm_ = false;
  bool msb_first_ = false;  // the server's image byte order

  // The shared segment: the server's id for it, and its memory here.
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::size_t segment_size_ = 0;
  std::optional<xcb_void_cookie_t> last_put_;  // through the segment, maybe not yet read
};

}  // namespace vls::platform
