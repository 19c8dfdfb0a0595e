// A GDI copy of a rectangle of the virtual screen into a 32-bit image, with the cursor drawn
// in or not: GetDC of the screen, CreateCompatibleDC, CreateCompatibleBitmap, BitBlt (source
// copy, layered windows included), the cursor drawn with DrawIconEx where GetCursorInfo shows
// it, then GetDIBits as a top-down 32-bit image. Pixels of the rectangle outside the virtual
// screen are black, as BitBlt leaves them.
//
// A failure is a FailedCall (failed_call.hpp, code 0) naming the first of GetDC,
// CreateCompatibleDC, CreateCompatibleBitmap, BitBlt and GetDIBits that answered zero.
//
// The X11 backend reads the root window with GetImage (the part inside the screen only) and
// composites the cursor's XFixes image over it; without a display, GetDC fails. It works on a
// display connection of its own (the display of its options, else $DISPLAY).
//
// Thread safety: any thread, each call on its own.
#pragma once

#include <cstdint>
#include <span>

#include "agent/internal/platform/ui_types.hpp"
#include "base/errors.hpp"

namespace vls::platform {

class ScreenCopy {
 public:
  virtual ~ScreenCopy() = default;
  // The pixels of `area` (virtual-screen pixels) into `image`: area width × height pixels of 4
  // bytes (B, G, R, X), rows top-down of width × 4 bytes; `image` holds at least that many.
  // With `draw_cursor`, the cursor is drawn at its position less the area's origin and its hot
  // spot (when shown).
  virtual base::Error Copy(const WinRect& area, bool draw_cursor,
                           std::span<std::uint8_t> image) = 0;
};

}  // namespace vls::platform
