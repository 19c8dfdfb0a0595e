#include "agent/internal/platform/linux/capture/screen_copy_x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agent/internal/platform/failed_call.hpp"
#include "agent/internal/platform/linux/capture/cursor_image_x11.hpp"
#include "agent/internal/platform/linux/capture/monitors_x11.hpp"

namespace vls::platform {
namespace {

class ScreenCopyX11 final : public ScreenCopy {
 public:
  explicit ScreenCopyX11(std::shared_ptr<CaptureConnectionX11> connection)
      : connection_(std::move(connection)) {}

  base::Error Copy(const WinRect& area, bool draw_cursor, std::span<std::uint8_t> image) override {
    xcb_connection_t* c = connection_->Get();
    const WinRect root = RootRectOfX11(*connection_);
    if (!c || root.Width() <= 0) return NewFailedCall("GetDC");
    const std::int32_t width = area.Width();
    const std::int32_t height = area.Height();
    const size_t stride = static_cast<size_t>(width) * 4;
    if (width <= 0 || height <= 0 || image.size() < stride * static_cast<size_t>(height)) {
      return NewFailedCall("CreateCompatibleBitmap");
    }
    std::memset(image.data(), 0, stride * static_cast<size_t>(height));

    const WinRect inside{std::max(area.Left, root.Left), std::max(area.Top, root.Top),
                         std::min(area.Right, root.Right), std::min(area.Bottom, root.Bottom)};
    if (inside.Width() > 0 && inside.Height() > 0) {
      xcb_get_image_reply_t* reply =
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->Root(),
                                            static_cast<std::int16_t>(inside.Left),
                                            static_cast<std::int16_t>(inside.Top),
                                            static_cast<std::uint16_t>(inside.Width()),
                                            static_cast<std::uint16_t>(inside.Height()), ~0u),
                              nullptr);
      if (!reply) return NewFailedCall("BitBlt");
      const size_t row = static_cast<size_t>(inside.Width()) * 4;
      const bool fits = (reply->depth == 24 || reply->depth == 32) &&
                        static_cast<size_t>(xcb_get_image_data_length(reply)) >=
                            row * static_cast<size_t>(inside.Height());
      if (fits) {
        const std::uint8_t* src = xcb_get_image_data(reply);
        for (std::int32_t y = 0; y < inside.Height(); ++y) {
          std::memcpy(&image[static_cast<size_t>(inside.Top - area.Top + y) * stride +
                             static_cast<size_t>(inside.Left - area.Left) * 4],
                      src + static_cast<size_t>(y) * row, row);
        }
      }
      std::free(reply);
      if (!fits) return NewFailedCall("GetDIBits");
    }

    if (draw_cursor) {
      if (std::optional<CursorImageX11> cursor = ReadCursorX11(*connection_)) {
        CompositeCursorX11(*cursor, image.data(), static_cast<std::int32_t>(stride), width, height,
                           cursor->x - cursor->xhot - area.Left,
                           cursor->y - cursor->yhot - area.Top);
      }
    }
    return {};
  }

 private:
  std::shared_ptr<CaptureConnectionX11> connection_;
};

}  // namespace

std::shared_ptr<ScreenCopy> NewScreenCopyX11(std::shared_ptr<CaptureConnectionX11> connection) {
  return std::make_shared<ScreenCopyX11>(std::move(connection));
}

}  // namespace vls::platform
