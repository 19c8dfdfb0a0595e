// The H.264 encoder as the video path uses it, and the factory that makes one, so that the
// video path is tested on encoders of the tests' own.
//
// An encoder is made on the opening task, then used and closed by one thread at a time (the
// capture thread, or the task that closes an encoder that came too late); see h264_encoder.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/session/encode/h264_encoder.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace vls::session {

class videoEncoder {
 public:
  // Closes the encoder when it is still open.
  virtual ~videoEncoder() = default;
  // One NV12 picture of width() x height() in, the access units out; `key` forces a key frame.
  virtual encoded encode(std::span<const std::uint8_t> nv12, bool key) = 0;
  // Each is sent to the encoder only when the value differs from the current one.
  virtual void setBitrate(int kbps) = 0;
  virtual void setMinQP(int q) = 0;
  virtual void setMaxQP(int q) = 0;
  virtual void close() = 0;

  virtual std::string label() const = 0;
  virtual bool hardware() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Opens an encoder of w x h at fps pictures a second and kbps kbit/s, a hardware one when asked
// (else a software one). Called on the opening task: it may take long.
using videoEncoderFactory = std::function<base::Result<std::unique_ptr<videoEncoder>>(
    int w, int h, int fps, int kbps, bool hardware)>;

// The media framework's encoders (newH264Encoder); `clock` outlives every encoder made.
videoEncoderFactory h264Encoders(std::shared_ptr<platform::MediaFoundation> mf,
                                 const base::Clock& clock);

}  // namespace vls::session
