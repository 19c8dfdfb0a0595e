/*
 * Produces one frame per Capture call. The monitor list is refreshed, the rectangle follows the
 * selected screen, and the image buffer is filled by duplication or, when that gives nothing, by a
 * GDI copy. The video path is offered the image first; if it declines, the tile encoder gets it.
 * The buffer, rectangle and duplication belong to the capturing thread without a lock, while the
 * monitor list is under mu_ and the zone is published through an atomic pointer.
 */
#include "agent/internal/session/capture/capturer.hpp"

#include <algorithm>
#include <chrono>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/session/capture/capture_errors.hpp"
#include "agent/internal/session/encode/tiler_frames.hpp"
#include "agent/internal/session/encode/video_path.hpp"
#include "base/unicode.hpp"

namespace vls::session {
namespace {

using std::chrono::seconds;

constexpr base::Duration kListEvery = seconds(1);
constexpr base::Duration kFirstPause = seconds(1);
constexpr base::Duration kLongestPause = seconds(5);
constexpr Area kFallbackArea{0, 0, 1920, 1080};
constexpr std::uint8_t kVideoFrameKind = 3;

platform::WinRect RectOf(const Area& a) { return {a.x, a.y, a.x + a.w, a.y + a.h}; }

}  // namespace

Capturer::Capturer(CapturerOptions options)
    : o_(std::move(options)),
      clock_(o_.clock ? *o_.clock : base::SystemClock()),
      shapes_(o_.cursors) {
  // The defaults are chosen in this order: a path given by the caller, H.264 if Media Foundation
  // is there, else NoVideo, so o_.video is not null afterwards.
  if (!o_.video && o_.media_foundation) {
    o_.video = std::make_unique<H264VideoPath>(
        VideoPathOptions{.media_foundation = o_.media_foundation, .clock = &clock_});
  }
  if (!o_.video) o_.video = std::make_unique<NoVideo>();
  if (!o_.tiles) o_.tiles = std::make_unique<TilerFrames>(newTiler(o_.quality));
  RefreshScreens(true);
  std::lock_guard lock(mu_);
  Resize(ScreenArea(screens_, 0, *o_.monitors));
}

Capturer::~Capturer() = default;

bool Capturer::RefreshScreens(bool force) {
  {
    std::lock_guard lock(mu_);
    const base::Duration now = clock_.Monotonic();
    if (!force && listed_at_ && now - *listed_at_ < kListEvery) return false;
    // The time is noted before listing, so another thread that calls meanwhile returns at once.
    // The listing itself runs without the lock and does not hold up readers of the old list.
    listed_at_ = now;
  }
  std::vector<protocol::Screen> listed = ListScreens(*o_.monitors);
  std::lock_guard lock(mu_);
  if (listed == screens_) return false;
  screens_ = std::move(listed);
  return true;
}

std::pair<std::vector<protocol::Screen>, std::int32_t> Capturer::ScreenList() {
  std::lock_guard lock(mu_);
  return {screens_, selected_.load()};
}

bool Capturer::SecureDesktop() const {
  if (!o_.input_desktop) return false;
  // A desktop that cannot be opened is the secure one (for a process that is not the system's);
  // one that opened but whose name cannot be read is a mere read failure, which must not turn
  // the screen secure and silence the clipboard.
  const base::Result<std::string> name = o_.input_desktop->Name();
  if (!name) return !base::Is(name.error(), platform::ErrDesktopNameUnreadable);
  return !base::EqualFold(*name, platform::kDefaultDesktop);
}

Area Capturer::Zone() const {
  if (std::shared_ptr<const Area> zone = zone_.load()) return *zone;
  return {0, 0, o_.monitors->GetSystemMetrics(platform::kSmCxScreen),
          o_.monitors->GetSystemMetrics(platform::kSmCyScreen)};
}

std::pair<std::int32_t, std::int32_t> Capturer::ToVirtualDesk(std::int32_t nx,
                                                              std::int32_t ny) const {
  return session::ToVirtualDesk(Zone(), VirtualArea(*o_.monitors), nx, ny);
}

void Capturer::Resize(Area area) {
  if (area.w < 1 || area.h < 1) area = kFallbackArea;
  rect_ = area;
  // Other threads get a whole rectangle, old or new, since the published object is never altered,
  // only replaced.
  zone_.store(std::make_shared<const Area>(area));
  // Four bytes per pixel; the sizes are widened before multiplying so that the product is not
  // computed in 32 bits.
  buf_.assign(static_cast<size_t>(area.w) * static_cast<size_t>(area.h) * 4, 0);
}

Area Capturer::SelectedArea() {
  std::lock_guard lock(mu_);
  return ScreenArea(screens_, selected_.load(), *o_.monitors);
}

base::Result<std::optional<Frame>> Capturer::TilesOfImage(bool full) {
  return o_.tiles->FrameOf(buf_, rect_.w * 4, rect_.w, rect_.h, full);
}

base::Result<std::optional<Frame>> Capturer::Capture(bool forced) {
  RefreshScreens(false);
  const Area target = SelectedArea();
  if (target != rect_) {
    Resize(target);
    // The new buffer holds zeros and the viewer still shows the other rectangle, so a partial
    // frame would be of no use.
    forced = true;
  }

  Grabbed grabbed = GrabDuplication();
  dx_active_.store(grabbed.used);
  if (!grabbed.used) {
    if (base::Error err = Grab()) return base::Fail(err);
    // A GDI copy does not tell whether the picture changed; it counts as changed and the encoder
    // has to compare.
    grabbed.changed = true;
  }

  if (o_.video->Usable()) {
    // An outer nullopt means the video path declined. A handled picture may still hold an error or
    // no frame, and is returned as it is.
    if (auto handled = o_.video->VideoFrame(buf_, rect_.w * 4, rect_.w, rect_.h, forced,
                                            grabbed.used, !grabbed.changed)) {
      return std::move(*handled);
    }
  }
  // Asked before the early return below: if video was being sent, the tiles must start with a full
  // frame even on a still screen.
  const bool was_video = o_.video->StopSending();
  // The encoder is skipped only when duplication vouches for an unchanged image and nothing is
  // owed to the viewer.
  if (grabbed.used && !grabbed.changed && !forced && !was_video && !resend_) return std::nullopt;
  resend_ = false;
  return o_.tiles->FrameOf(buf_, rect_.w * 4, rect_.w, rect_.h, forced || was_video);
}

Capturer::Grabbed Capturer::GrabDuplication() {
  if (o_.gdi_only) return {};
  if (dx_ && dx_->area() != rect_) dx_.reset();
  if (!dx_) {
    if (clock_.Monotonic() < dx_retry_at_) return {};
    base::Result<std::unique_ptr<platform::OutputDuplication>> made =
        o_.duplication->DuplicateOutput(RectOf(rect_));
    if (!made) {
      DuplicationFailed(DuplicationError(made.error()),
                        std::clamp(2 * dx_wait_, kFirstPause, kLongestPause));
      return {};
    }
    dx_ = std::make_unique<DuplicationState>(rect_, std::move(*made), o_.cursors);
    dx_wait_ = base::Duration(0);
  }

  base::Result<bool> image = dx_->Acquire(buf_);
  if (!image) {
    dx_.reset();
    DuplicationFailed(image.error(), kFirstPause);
    return {};
  }
  // Not ready is no failure: the duplication is kept, no wait is set, and GDI serves this step.
  if (!dx_->ready()) return {};

  CursorCompositor& compositor = dx_->compositor();
  if (LocalCursor()) {
    cursor_css_ = CursorShape();
    // Removing a cursor drawn earlier alters the image, so it counts as a change even without a
    // new desktop picture.
    const bool erased = compositor.Erase(buf_, rect_.w);
    return {true, *image || erased};
  }
  cursor_css_.clear();
  const bool drawn = compositor.Draw(buf_, rect_.x, rect_.y, rect_.w, rect_.h);
  return {true, *image || drawn};
}

void Capturer::DuplicationFailed(base::Error err, base::Duration wait) {
  gpu_fails_.fetch_add(1);
  dx_error_ = std::move(err);
  dx_wait_ = wait;
  dx_retry_at_ = clock_.Monotonic() + wait;
}

base::Error Capturer::Grab() {
  const bool local = LocalCursor();
  if (base::Error err = o_.screen_copy->Copy(RectOf(rect_), !local, buf_)) {
    return ScreenCopyError(err);
  }
  // The copy replaced the whole image: a cursor the compositor drew is gone with it.
  if (dx_) dx_->compositor().ImageReplaced();
  if (local) {
    cursor_css_ = CursorShape();
  } else {
    cursor_css_.clear();
  }
  return {};
}

std::optional<Frame> Capturer::Empty() {
  if (o_.video->Sending()) return o_.video->EmptyFrame();
  return o_.tiles->Empty();
}

void Capturer::Forget(std::span<const std::uint8_t> frame) {
  if (!frame.empty() && frame[0] == kVideoFrameKind) {
    o_.video->ForceKeyFrame();
    return;
  }
  o_.tiles->Forget(frame);
  // Without this flag a still screen would return early in Capture, and the forgotten tiles would
  // not be sent again.
  resend_ = true;
}

void Capturer::Release() {
  dx_.reset();
  o_.video->Release();
}

}  // namespace vls::session
