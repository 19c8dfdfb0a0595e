// The capturer: one monitor or the whole virtual desktop as a BGRX image, by desktop
// duplication when an output matches the capture rectangle, else by a GDI copy; the cursor
// drawn into the image, or only named (localCursor) for a viewer that draws it; the image
// handed to the tile encoder, or to the video path when it is on.
//
// Duplication failures never reach the caller: each adds to GpuFails, the capturer falls back
// to GDI for the step and waits before trying again (1, 2, 4, then 5 s after failed creations;
// 1 s after a failed acquisition). GDI failures end the capture with their error.
//
// Threads: Capture, Grab, Forget, Empty, Release and the image (buffer, rectangle, CursorCss)
// belong to the one thread that captures. RefreshScreens, ScreenList, SetSelected, Zone,
// SetLocalCursor and the statistics may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/platform/cursors.hpp"
#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/platform/monitors.hpp"
#include "agent/internal/platform/screen_copy.hpp"
#include "agent/internal/session/capture/capture_mode.hpp"
#include "agent/internal/session/capture/cursor_shape.hpp"
#include "agent/internal/session/capture/duplication_state.hpp"
#include "agent/internal/session/capture/screens.hpp"
#include "agent/internal/session/encode/capture_seams.hpp"
#include "agent/internal/session/flow/flow.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

struct CapturerOptions {
  std::shared_ptr<platform::Monitors> monitors;
  std::shared_ptr<platform::DesktopDuplication> duplication;
  std::shared_ptr<platform::ScreenCopy> screen_copy;
  std::shared_ptr<platform::Cursors> cursors;
  // Null: the secure desktop is never seen.
  std::shared_ptr<platform::InputDesktop> input_desktop;
  // Null: a Tiler starting at `quality`.
  std::unique_ptr<TileFrames> tiles;
  int quality = levels[0].quality;
  // Null: the H.264 video path (video_path.hpp) on `media_foundation`, or NoVideo without it.
  std::unique_ptr<VideoPath> video;
  std::shared_ptr<platform::MediaFoundation> media_foundation;
  // Null: base::SystemClock(). It must outlive the capturer.
  const base::Clock* clock = nullptr;
  // Every capture by GDI: VLS_CAPTURE=gdi (capture_mode.hpp) unless the caller says.
  bool gdi_only = GdiOnlyCapture();
};

class Capturer {
 public:
  // Lists the monitors and sets the capture rectangle to screen 0.
  explicit Capturer(CapturerOptions options);
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Re-lists the monitors; without `force` at most once a second (a call sooner does nothing
  // and answers false). Whether the list changed.
  bool RefreshScreens(bool force);
  // The monitor list and the selected screen, read together.
  std::pair<std::vector<protocol::Screen>, std::int32_t> ScreenList();
  // Selects a screen: an index into the list, -1 for the whole virtual desktop. An index beyond
  // the list captures screen 0 and still reads as given.
  void SetSelected(std::int32_t index) { selected_.store(index); }
  std::int32_t Selected() const { return selected_.load(); }

  // The published capture rectangle (the injector's zone).
  Area Zone() const;
  // The viewer's pointer (0..65535 across the zone) as a position normalised over the virtual
  // desktop, for the injector.
  std::pair<std::int32_t, std::int32_t> ToVirtualDesk(std::int32_t nx, std::int32_t ny) const;
  // Sets the capture rectangle (a width or height below 1: 0, 0, 1920 × 1080), publishes it and
  // gives the image a new zero-filled buffer.
  void Resize(Area area);

  // The selected screen's rectangle in the current list (-1: the virtual desktop; an index
  // beyond the list: screen 0), read under the list's lock.
  Area SelectedArea();
  // The tile frame of the image as it is now (every tile with `full`); none when no tile
  // changed. For a caller that grabs and encodes in steps of its own.
  base::Result<std::optional<Frame>> TilesOfImage(bool full);

  // One capture of the selected screen: a frame, none when nothing changed, or the GDI error.
  base::Result<std::optional<Frame>> Capture(bool forced);
  // One GDI copy of the capture rectangle into the image.
  base::Error Grab();
  // The empty frame of the current kind (video while the video path is sending, else tiles).
  std::optional<Frame> Empty();
  // A frame that could not be queued: a video frame makes the next one a key frame; a tile
  // frame's tiles count as unsent and the next capture produces a frame.
  void Forget(std::span<const std::uint8_t> frame);
  // Closes the duplication and gives back the video resources; the capturer stays usable.
  void Release();

  // The JPEG quality and halving of the next tile frames (the flow's level).
  void SetLevel(int quality, bool half) { o_.tiles->SetLevel(quality, half); }

  // The flow's video parameters of this step, whether video may be used now, and the codec
  // label (any thread) of the video path.
  void SetVideo(const videoParams& params) { o_.video->SetParams(params); }
  bool CanVideo() { return o_.video->CanVideo(); }
  std::string VideoCodec() const { return o_.video->Codec(); }

  // Whether the input desktop is a secure one (not "Default", or one this process cannot open).
  bool SecureDesktop() const;

  // The CSS name of the cursor shown now.
  std::string_view CursorShape() { return shapes_.Current(); }

  // The viewer draws the cursor: images carry none and CursorCss names it.
  void SetLocalCursor(bool local) { local_cursor_.store(local); }
  bool LocalCursor() const { return local_cursor_.load(); }
  // The cursor's name after the last capture; empty when it is drawn into the image.
  const std::string& CursorCss() const { return cursor_css_; }

  // The image of the last capture: Width × Height pixels of B, G, R, X, stride Width × 4.
  std::span<const std::uint8_t> Image() const { return buf_; }
  Area Rectangle() const { return rect_; }

  // The last capture came from desktop duplication.
  bool DuplicationActive() const { return dx_active_.load(); }
  // Failed duplication creations and acquisitions since the capturer was made.
  std::int32_t GpuFails() const { return gpu_fails_.load(); }
  // The last duplication failure, in the texts of capture_errors.hpp (for the log).
  base::Error LastDuplicationError() const { return dx_error_; }

 private:
  struct Grabbed {
    bool used = false;
    bool changed = false;
  };
  Grabbed GrabDuplication();
  void DuplicationFailed(base::Error err, base::Duration wait);

  CapturerOptions o_;
  const base::Clock& clock_;
  CursorShapes shapes_;

  Area rect_;
  std::vector<std::uint8_t> buf_;
  std::atomic<bool> local_cursor_{false};
  std::string cursor_css_;
  std::atomic<std::int32_t> selected_{0};
  std::atomic<std::shared_ptr<const Area>> zone_;

  mutable std::mutex mu_;
  std::vector<protocol::Screen> screens_;    // guarded by mu_
  std::optional<base::Duration> listed_at_;  // guarded by mu_ (monotonic)

  std::unique_ptr<DuplicationState> dx_;
  base::Duration dx_wait_{0};
  base::Duration dx_retry_at_{0};
  base::Error dx_error_;
  bool resend_ = false;
  std::atomic<bool> dx_active_{false};
  std::atomic<std::int32_t> gpu_fails_{0};
};

}  // namespace vls::session
