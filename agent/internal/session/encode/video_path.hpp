// The capturer's video side: keeps an H.264 encoder of the capture's size open (opening a new
// one in the background when the size or the resolution mode changes, the old one serving
// meanwhile), turns each BGRX picture into NV12 and encodes it, steers the encoder's quantiser
// bounds so that a still screen converges to a sharp picture while moving content stays within
// the bitrate, builds the video frames, and falls back to tiles for 30 s when encoders keep
// failing.
//
// Failures: a hardware encoder that fails (or a background opening whose hardware attempt
// failed) switches to software encoders for good. Other failures are counted: an encoder that
// fails while encoding, COM refused on the capture thread, and a background opening that brings
// no encoder; the third switches video off for 30 s and starts the count again. A failed
// opening leaves the serving encoder serving (it is replaced, released or fails itself).
//
// Threads: everything runs on the capture thread but Codec (any thread). COM is entered on the
// capture thread when the first video picture is prepared and left at Release; the opening and
// late-closing tasks enter and leave it on their own threads. The destructor releases what
// Release would (call it on the capture thread, or after Release) and joins those tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/session/encode/capture_seams.hpp"
#include "agent/internal/session/encode/tile_hash.hpp"
#include "agent/internal/session/encode/video_encoder.hpp"
#include "agent/internal/session/encode/video_settings.hpp"
#include "agent/internal/session/encode/video_state.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"

namespace vls::session {

struct VideoPathOptions {
  // COM entry on every thread of the path, and the encoders when `encoders` is null.
  std::shared_ptr<platform::MediaFoundation> media_foundation;
  // Null: the media framework's encoders (h264Encoders).
  videoEncoderFactory encoders;
  // Null: base::SystemClock(). It must outlive the path and its encoders.
  const base::Clock* clock = nullptr;
  // None: information and above on standard error.
  std::optional<logging::Logger> log;
  VideoSettings settings = StartupVideoSettings();
};

class H264VideoPath final : public VideoPath {
 public:
  static constexpr base::Duration kOffAfterFailures = std::chrono::seconds(30);
  static constexpr int kCountedFailures = 3;

  explicit H264VideoPath(VideoPathOptions options);
  ~H264VideoPath() override;

  // VideoPath.
  void SetParams(const videoParams& params) override { setVideo(params); }
  bool CanVideo() override { return canVideo(); }
  std::string Codec() const override;
  bool Usable() override { return v_.p.on && canVideo(); }
  std::optional<base::Result<std::optional<Frame>>> VideoFrame(
      std::span<const std::uint8_t> picture, std::int32_t stride, std::int32_t width,
      std::int32_t height, bool forced, bool duplicated, bool unchanged) override;
  bool StopSending() override;
  bool Sending() override { return v_.sent && v_.enc; }
  Frame EmptyFrame() override { return emptyVideo().value_or(Frame{}); }
  void ForceKeyFrame() override { v_.key = true; }
  void Release() override { releaseVideo(); }

  // The flow's parameters of this step: `on` stays false with VLS_VIDEO=off, an fps below 1
  // counts as 30.
  void setVideo(const videoParams& params);
  // Not off for the process, and not within a pause after failures.
  bool canVideo() const;

  // What videoFrame gives: `handled` false hands the picture to the tiles; handled without a
  // frame sends nothing this step.
  struct videoResult {
    std::optional<Frame> frame;
    bool handled = false;
  };
  // One picture: width x height BGRX pixels, `stride` bytes a row. `key` asks for a key frame;
  // `fromDXGI` says the picture came from desktop duplication, which then tells `unchanged`
  // (for other pictures it is found here from the picture's hash).
  videoResult videoFrame(std::span<const std::uint8_t> picture, std::int32_t stride,
                         std::int32_t width, std::int32_t height, bool key, bool fromDXGI,
                         bool unchanged);

  // Whether an encoder serves for pictures of w x h now; takes a finished background opening
  // and starts one when the serving encoder does not fit.
  bool readyVideo(int w, int h);
  void openVideo(int w, int h, bool half);
  // An encoder failed (or COM on this thread): counted unless it was a hardware encoder.
  void videoFailed();
  void closeVideo();
  void noteCodec();
  // Closes the encoder, hands a pending opening to a task that closes what it brings, and
  // leaves COM on this thread when it was entered here. Failure counts and pauses remain.
  void releaseVideo();
  // The empty video frame at the serving encoder's size, Seq the last unit sent; none without
  // an encoder or before a frame was sent.
  std::optional<Frame> emptyVideo() const;

  // For tests: the state.
  const videoState& state() const { return v_; }

 private:
  // A background opening that brought no encoder.
  void openingFailed();
  void countFailure();
  base::Duration now() const { return clock_.Monotonic(); }

  VideoPathOptions o_;
  const base::Clock& clock_;
  logging::Logger log_;
  RectHasher hasher_;
  videoState v_;
  // Last: its destructor joins the opening and closing tasks before the rest goes.
  base::TaskGroup tasks_;
};

}  // namespace vls::session
