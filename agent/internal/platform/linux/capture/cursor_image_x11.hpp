// The current cursor as XFixes gives it (image, hot spot, position, serial and name), and its
// drawing over a 32-bit picture, as DrawIconEx draws a colour cursor with its alpha.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"

namespace vls::platform {

struct CursorImageX11 {
  std::int32_t x = 0;  // the pointer, root coordinates
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t xhot = 0;
  std::int32_t yhot = 0;
  std::uint32_t serial = 0;
  xcb_atom_t name = XCB_NONE;
  std::vector<std::uint32_t> argb;  // premultiplied ARGB, rows top-down
};

// GetCursorImageAndName; none without a display, without XFixes or when the server refused.
std::optional<CursorImageX11> ReadCursorX11(CaptureConnectionX11& connection);

// Draws `cursor` with its top-left corner at (x, y) of a picture of width × height pixels of 4
// bytes (B, G, R, X) with `stride` bytes a row, clipped to it: each pixel becomes the cursor's
// plus the picture's scaled by the cursor's transparency.
void CompositeCursorX11(const CursorImageX11& cursor, std::uint8_t* picture, std::int32_t stride,
                        std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y);

}  // namespace vls::platform
