// What the capturer hands its images to: the tile encoder and the video path, each behind a
// small interface so that the capturer is tested without them and each is built on its own.
//
// Both are used by the capture thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/internal/session/flow/flow.hpp"
#include "base/result.hpp"

namespace vls::session {

using Frame = std::vector<std::uint8_t>;

// The tile encoder as the capturer drives it.
class TileFrames {
 public:
  virtual ~TileFrames() = default;
  // The tile frame of the changed tiles of a BGRX picture (every tile when `full`); none when
  // no tile changed.
  virtual base::Result<std::optional<Frame>> FrameOf(std::span<const std::uint8_t> picture,
                                                     std::int32_t stride, std::int32_t width,
                                                     std::int32_t height, bool full) = 0;
  // The tile frame of no tile at the last picture's size (none before the first picture).
  virtual std::optional<Frame> Empty() = 0;
  // A frame that could not be delivered: its tiles count as unsent.
  virtual void Forget(std::span<const std::uint8_t> frame) = 0;
  // The JPEG quality and halving of the next frames (the flow's level).
  virtual void SetLevel(int quality, bool half) = 0;
};

// The video path as the capturer drives it.
class VideoPath {
 public:
  virtual ~VideoPath() = default;
  // The flow's video parameters of this step (the capture loop hands them on every tick).
  virtual void SetParams(const videoParams& params) = 0;
  // Video may be used now: not switched off for the process, not in a pause after failures.
  virtual bool CanVideo() = 0;
  // The codec label for the statistics: "h264-gpu", "h264", or empty while no video is sent.
  // Any thread.
  virtual std::string Codec() const = 0;
  // The video parameters say on and the path is available.
  virtual bool Usable() = 0;
  // Encodes the picture of this step, `width` x `height` BGRX pixels, `stride` bytes a row:
  // `forced` asks for a key frame, `duplicated` says it came from desktop duplication, which
  // then tells whether it is `unchanged`. None when the path did not handle it (the tiles do),
  // else its result, which may hold no bytes (nothing to send this step).
  virtual std::optional<base::Result<std::optional<Frame>>> VideoFrame(
      std::span<const std::uint8_t> picture, std::int32_t stride, std::int32_t width,
      std::int32_t height, bool forced, bool duplicated, bool unchanged) = 0;
  // Whether the path was sending video; clears that mark and updates the codec label.
  virtual bool StopSending() = 0;
  // Whether the path is sending video now.
  virtual bool Sending() = 0;
  // The empty video frame.
  virtual Frame EmptyFrame() = 0;
  // A video frame could not be queued: the next one is a key frame.
  virtual void ForceKeyFrame() = 0;
  // Gives back the encoder and its buffers; the path stays usable.
  virtual void Release() = 0;
};

// The video path while there is none: never usable, never sending.
class NoVideo final : public VideoPath {
 public:
  void SetParams(const videoParams&) override {}
  bool CanVideo() override { return false; }
  std::string Codec() const override { return {}; }
  bool Usable() override { return false; }
  std::optional<base::Result<std::optional<Frame>>> VideoFrame(std::span<const std::uint8_t>,
                                                               std::int32_t, std::int32_t,
                                                               std::int32_t, bool, bool,
                                                               bool) override {
    return std::nullopt;
  }
  bool StopSending() override { return false; }
  bool Sending() override { return false; }
  Frame EmptyFrame() override { return {}; }
  void ForceKeyFrame() override {}
  void Release() override {}
};

}  // namespace vls::session
