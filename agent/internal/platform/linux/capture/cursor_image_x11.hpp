// The current cursor as XFixes gives it (image, hot spot, position, serial and name), and its
// drawing over a 32-bit picture, as DrawIconEx draws a colour cursor with its alpha.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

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

// The same in two steps, so that the request goes out with others and one wait answers them
// all: the request sent (none without a display or XFixes), then its answer.
struct AskedCursorX11 {
  xcb_connection_t* c = nullptr;  // null: nothing was asked
  xcb_xfixes_get_cursor_image_and_name_cookie_t cookie{};
};
AskedCursorX11 AskCursorX11(CaptureConnectionX11& connection);
std::optional<CursorImageX11> CursorOfX11(const AskedCursorX11& asked);

// Draws `cursor` with its top-left corner at (x, y) of a picture of width × height pixels of 4
// bytes (B, G, R, X) with `stride` bytes a row, clipped to it: each pixel becomes the cursor's
// plus the picture's scaled by the cursor's transparency.
void CompositeCursorX11(const CursorImageX11& cursor, std::uint8_t* picture, std::int32_t stride,
                        std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y);

}  // namespace vls::platform
