#include "agent/internal/platform/linux/capture/screen_copy_x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "agent/internal/platform/failed_call.hpp"
#include "agent/internal/platform/linux/capture/cursor_image_x11.hpp"
#include "agent/internal/platform/linux/capture/monitors_x11.hpp"
#include "agent/internal/platform/linux/capture/shm_segment_x11.hpp"

namespace vls::platform {
namespace {

bool UsableDepth(std::uint8_t depth) { return depth == 24 || depth == 32; }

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

    const WinRect inside{std::max(area.Left, root.Left), std::max(area.Top, root.Top),
                         std::min(area.Right, root.Right), std::min(area.Bottom, root.Bottom)};
    const bool covered = inside.Left == area.Left && inside.Top == area.Top &&
                         inside.Right == area.Right && inside.Bottom == area.Bottom;
    // Black where the rectangle leaves the screen; a rectangle on the screen is written whole.
    if (!covered) std::memset(image.data(), 0, stride * static_cast<size_t>(height));
    const bool on_screen = inside.Width() > 0 && inside.Height() > 0;
    const Placement at{image.data() +
                           static_cast<size_t>(std::max(inside.Top - area.Top, 0)) * stride +
                           static_cast<size_t>(std::max(inside.Left - area.Left, 0)) * 4,
                       stride};

    // The picture's request and then the cursor's go out together, and one wait answers both:
    // the cursor is still read after the picture, as it is drawn over it.
    std::lock_guard lock(mu_);
    const AskedPicture picture = on_screen ? AskPicture(c, inside) : AskedPicture{};
    const AskedCursorX11 cursor = draw_cursor ? AskCursorX11(*connection_) : AskedCursorX11{};
    base::Error err = on_screen ? TakePicture(c, inside, picture, at) : base::Error{};
    std::optional<CursorImageX11> drawn = CursorOfX11(cursor);
    if (err) return err;
    if (drawn) {
      CompositeCursorX11(*drawn, image.data(), static_cast<std::int32_t>(stride), width, height,
                         drawn->x - drawn->xhot - area.Left, drawn->y - drawn->yhot - area.Top);
    }
    return {};
  }

 private:
  // Where the rows of the part on the screen go in the caller's image.
  struct Placement {
    std::uint8_t* first;
    size_t stride;
  };

  // The request for the part on the screen: into the shared segment, which crosses no socket,
  // or with GetImage when the server has no MIT-SHM or cannot attach our memory.
  struct AskedPicture {
    bool shared = false;
    xcb_shm_get_image_cookie_t shm{};
    xcb_get_image_cookie_t plain{};
  };

  // Under mu_ from the request to its reply: the segment is written by the server meanwhile.
  AskedPicture AskPicture(xcb_connection_t* c, const WinRect& inside) {
    const size_t bytes =
        static_cast<size_t>(inside.Width()) * 4 * static_cast<size_t>(inside.Height());
    if (SegmentFor(bytes)) {
      return {.shared = true,
              .shm = xcb_shm_get_image(
                  c, connection_->Root(), static_cast<std::int16_t>(inside.Left),
                  static_cast<std::int16_t>(inside.Top), static_cast<std::uint16_t>(inside.Width()),
                  static_cast<std::uint16_t>(inside.Height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                  segment_->Id(), 0),
              .plain = {}};
    }
    return {.shared = false, .shm = {}, .plain = GetImage(c, inside)};
  }

  base::Error TakePicture(xcb_connection_t* c, const WinRect& inside, const AskedPicture& asked,
                          const Placement& at) {
    const size_t row = static_cast<size_t>(inside.Width()) * 4;
    const size_t bytes = row * static_cast<size_t>(inside.Height());
    xcb_get_image_cookie_t plain = asked.plain;
    if (asked.shared) {
      xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, asked.shm, nullptr);
      const bool fits = reply && UsableDepth(reply->depth) && reply->size >= bytes;
      std::free(reply);
      if (fits) {
        Place(segment_->Data(), row, inside.Height(), at);
        return {};
      }
      plain = GetImage(c, inside);
    }
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, plain, nullptr);
    if (!reply) return NewFailedCall("BitBlt");
    const bool fits =
        UsableDepth(reply->depth) && static_cast<size_t>(xcb_get_image_data_length(reply)) >= bytes;
    if (fits) Place(xcb_get_image_data(reply), row, inside.Height(), at);
    std::free(reply);
    if (!fits) return NewFailedCall("GetDIBits");
    return {};
  }

  // Whether the segment holds `bytes`, made (again, larger) when needed.
  bool SegmentFor(size_t bytes) {
    if (shm_refused_ || !connection_->HasShm()) return false;
    if (!segment_ || segment_->Size() < bytes) {
      segment_.reset();
      auto made = std::make_unique<ShmSegmentX11>(connection_);
      // A server that cannot attach our memory never will: GetImage from then on.
      if (!made->Allocate(bytes) || !made->Attach()) {
        shm_refused_ = true;
        return false;
      }
      segment_ = std::move(made);
    }
    return true;
  }

  xcb_get_image_cookie_t GetImage(xcb_connection_t* c, const WinRect& inside) {
    return xcb_get_image(
        c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->Root(), static_cast<std::int16_t>(inside.Left),
        static_cast<std::int16_t>(inside.Top), static_cast<std::uint16_t>(inside.Width()),
        static_cast<std::uint16_t>(inside.Height()), ~0u);
  }

  static void Place(const std::uint8_t* src, size_t row, std::int32_t rows, const Placement& at) {
    if (at.stride == row) {
      std::memcpy(at.first, src, row * static_cast<size_t>(rows));
      return;
    }
    for (std::int32_t y = 0; y < rows; ++y) {
      std::memcpy(at.first + static_cast<size_t>(y) * at.stride, src + static_cast<size_t>(y) * row,
                  row);
    }
  }

  std::shared_ptr<CaptureConnectionX11> connection_;
  std::mutex mu_;  // guards the two below
  std::unique_ptr<ShmSegmentX11> segment_;
  bool shm_refused_ = false;
};

}  // namespace

std::shared_ptr<ScreenCopy> NewScreenCopyX11(std::shared_ptr<CaptureConnectionX11> connection) {
  return std::make_shared<ScreenCopyX11>(std::move(connection));
}

}  // namespace vls::platform
