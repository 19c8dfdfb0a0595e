/*
 * Fetches the current cursor from the X server and blends it over a 32-bit picture. Asking and
 * answering are separate steps joined by the cookie in AskedCursorX11, and ReadCursorX11 simply
 * runs both. The pixel count is checked when the answer is read, so the drawing can index the
 * image by width and height.
 */
#include "agent/internal/platform/linux/capture/cursor_image_x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vls::platform {

std::optional<CursorImageX11> ReadCursorX11(CaptureConnectionX11& connection) {
  return CursorOfX11(AskCursorX11(connection));
}

AskedCursorX11 AskCursorX11(CaptureConnectionX11& connection) {
  xcb_connection_t* c = connection.Get();
  // HasXFixes() also makes sure the version was announced before this request is sent.
  if (!c || !connection.HasXFixes()) return {};
  return {c, xcb_xfixes_get_cursor_image_and_name(c)};
}

std::optional<CursorImageX11> CursorOfX11(const AskedCursorX11& asked) {
  if (!asked.c) return std::nullopt;
  // Waits for the server; an answer can be collected only once, so each request serves one call.
  xcb_xfixes_get_cursor_image_and_name_reply_t* reply =
      xcb_xfixes_get_cursor_image_and_name_reply(asked.c, asked.cookie, nullptr);
  if (!reply) return std::nullopt;
  CursorImageX11 cursor{reply->x,    reply->y,    reply->width,         reply->height,
                        reply->xhot, reply->yhot, reply->cursor_serial, reply->cursor_atom,
                        {}};
  const std::uint32_t* image = xcb_xfixes_get_cursor_image_and_name_cursor_image(reply);
  const int length = xcb_xfixes_get_cursor_image_and_name_cursor_image_length(reply);
  const size_t pixels = static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height);
  // Keeps argb at width × height entries: with too few pixels the size becomes zero, and drawing
  // then does nothing. The copy comes before the free because the pixels lie inside the reply.
  if (length >= 0 && static_cast<size_t>(length) >= pixels)
    cursor.argb.assign(image, image + pixels);
  else
    cursor.width = cursor.height = 0;
  std::free(reply);
  return cursor;
}

void CompositeCursorX11(const CursorImageX11& cursor, std::uint8_t* picture, std::int32_t stride,
                        std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
  // Clips to the picture: a cursor 16 wide at x = -4 on a picture 32 wide gives left 0 and right
  // 12, and reading starts at its column 4.
  const std::int32_t top = std::max(y, 0);
  const std::int32_t bottom = std::min(y + cursor.height, height);
  const std::int32_t left = std::max(x, 0);
  const std::int32_t right = std::min(x + cursor.width, width);
  for (std::int32_t row = top; row < bottom; ++row) {
    const std::uint32_t* src = &cursor.argb[static_cast<size_t>(row - y) * cursor.width];
    std::uint8_t* dst = picture + static_cast<size_t>(row) * static_cast<size_t>(stride);
    for (std::int32_t col = left; col < right; ++col) {
      const std::uint32_t p = src[col - x];
      const std::uint32_t keep = 255 - (p >> 24);
      std::uint8_t* d = dst + static_cast<size_t>(col) * 4;
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t s = (p >> (8 * channel)) & 0xFF;
        // The cursor's colour is already multiplied by its alpha, so only the picture is scaled;
        // 127 rounds to nearest. With alpha 128, colour 128 and picture 200: 128 + (200 × 127 +
        // 127) / 255 = 228. The cap holds colours larger than their alpha, and the fourth byte is
        // left as it was.
        d[channel] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, s + (d[channel] * keep + 127) / 255));
      }
    }
  }
}

}  // namespace vls::platform
