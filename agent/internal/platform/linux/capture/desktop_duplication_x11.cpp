#include "agent/internal/platform/linux/capture/desktop_duplication_x11.hpp"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>

#include "agent/internal/platform/linux/capture/monitors_x11.hpp"
#include "agent/internal/platform/linux/capture/shm_segment_x11.hpp"

namespace vls::platform {
namespace {

bool Intersects(const WinRect& a, const WinRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

bool IdentityTransform(const xcb_render_transform_t& t) {
  constexpr xcb_render_fixed_t kOne = 1 << 16;
  return t.matrix11 == kOne && t.matrix12 == 0 && t.matrix13 == 0 && t.matrix21 == 0 &&
         t.matrix22 == kOne && t.matrix23 == 0 && t.matrix31 == 0 && t.matrix32 == 0 &&
         t.matrix33 == kOne;
}

// Whether every CRTC that shows part of `area` shows it upright and unscaled.
bool UprightCrtcs(xcb_connection_t* c, xcb_window_t root, const WinRect& area) {
  xcb_randr_get_screen_resources_current_reply_t* resources =
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr);
  if (!resources) return true;  // no RandR: the root is one plain screen
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
  const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources);
  bool upright = true;
  for (int i = 0; i < count && upright; ++i) {
    xcb_randr_get_crtc_info_reply_t* info = xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr);
    if (!info) continue;
    const WinRect shown{info->x, info->y, info->x + info->width, info->y + info->height};
    if (info->mode != XCB_NONE && Intersects(shown, area)) {
      upright = info->rotation == XCB_RANDR_ROTATION_ROTATE_0;
      xcb_randr_get_crtc_transform_reply_t* transform =
          xcb_randr_get_crtc_transform_reply(c, xcb_randr_get_crtc_transform(c, crtcs[i]), nullptr);
      if (transform) {
        upright = upright && IdentityTransform(transform->current_transform);
        std::free(transform);
      }
    }
    std::free(info);
  }
  std::free(resources);
  return upright;
}

class OutputDuplicationX11 final : public OutputDuplication {
 public:
  OutputDuplicationX11(std::shared_ptr<CaptureConnectionX11> connection, WinRect area)
      : connection_(std::move(connection)), area_(area), segment_(connection_) {}

  ~OutputDuplicationX11() override {
    xcb_connection_t* c = connection_->Get();
    if (c && damage_) {
      xcb_damage_destroy(c, damage_);
      xcb_flush(c);
    }
    if (damage_) connection_->Forget(damage_);
  }

  base::Error Open() {
    xcb_connection_t* c = connection_->Get();
    if (!segment_.Allocate(Bytes())) return NewFailedCall("CreateTexture2D", kEFail);
    if (!segment_.Attach()) return NewFailedCall("DuplicateOutput", kDxgiErrorUnsupported);
    damage_ = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_damage_create_checked(c, damage_, connection_->Root(),
                                                       XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    if (error) {
      std::free(error);
      damage_ = 0;
      return NewFailedCall("DuplicateOutput", kDxgiErrorUnsupported);
    }
    return {};
  }

  base::Result<DuplicationFrame> AcquireNextFrame() override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return base::Fail(NewFailedCall("AcquireNextFrame", kDxgiErrorAccessLost));
    const bool damaged = connection_->TakeDamage(damage_);
    if (!damaged && delivered_) {
      return base::Fail(NewFailedCall("AcquireNextFrame", kDxgiErrorWaitTimeout));
    }
    delivered_ = true;
    // Emptied before the image is read, and sent at once (nothing else may flush before the
    // next change): a change made meanwhile reports itself again.
    xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    xcb_flush(c);
    return DuplicationFrame{++present_time_};
  }

  base::Error CopyFrame(std::span<std::uint8_t> image) override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return NewFailedCall("Map", kDxgiErrorAccessLost);
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, connection_->Root(), static_cast<std::int16_t>(area_.Left),
                          static_cast<std::int16_t>(area_.Top),
                          static_cast<std::uint16_t>(area_.Width()),
                          static_cast<std::uint16_t>(area_.Height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.Id(), 0),
        nullptr);
    if (!reply) return NewFailedCall("Map", kEFail);
    const bool fits = reply->size >= Bytes() && image.size() >= Bytes();
    std::free(reply);
    if (!fits) return ErrNoDuplicableOutput;
    std::memcpy(image.data(), segment_.Data(), Bytes());
    return {};
  }

  void ReleaseFrame() override {}

 private:
  size_t Bytes() const {
    return static_cast<size_t>(area_.Width()) * static_cast<size_t>(area_.Height()) * 4;
  }

  std::shared_ptr<CaptureConnectionX11> connection_;
  WinRect area_;
  ShmSegmentX11 segment_;
  xcb_damage_damage_t damage_ = 0;
  bool delivered_ = false;
  std::int64_t present_time_ = 0;
};

class DesktopDuplicationX11 final : public DesktopDuplication {
 public:
  explicit DesktopDuplicationX11(std::shared_ptr<CaptureConnectionX11> connection)
      : connection_(std::move(connection)) {}

  base::Result<std::unique_ptr<OutputDuplication>> DuplicateOutput(const WinRect& area) override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return base::Fail(NewFailedCall("CreateDXGIFactory1", kDxgiErrorUnsupported));
    bool found = false;
    for (const MonitorInfo& m : MonitorsOfX11(*connection_)) found = found || m.monitor == area;
    if (!found || area.Width() <= 0 || area.Height() <= 0 ||
        !UprightCrtcs(c, connection_->Root(), area)) {
      return base::Fail(ErrNoDuplicableOutput);
    }
    if (!connection_->HasShm() || !connection_->HasDamage()) {
      return base::Fail(NewFailedCall("DuplicateOutput", kDxgiErrorUnsupported));
    }
    auto duplication = std::make_unique<OutputDuplicationX11>(connection_, area);
    if (base::Error err = duplication->Open()) return base::Fail(err);
    return std::unique_ptr<OutputDuplication>(std::move(duplication));
  }

 private:
  std::shared_ptr<CaptureConnectionX11> connection_;
};

}  // namespace

std::shared_ptr<DesktopDuplication> NewDesktopDuplicationX11(
    std::shared_ptr<CaptureConnectionX11> connection) {
  return std::make_shared<DesktopDuplicationX11>(std::move(connection));
}

}  // namespace vls::platform
