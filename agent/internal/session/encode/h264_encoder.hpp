// The H.264 encoder of the video path: NV12 pictures in, Annex B access units out, through an
// encoder transform of the media framework (platform/media_foundation.hpp), a hardware one of
// the graphics card when asked, else a software one.
//
// Opened on the video path's opening task; afterwards used from the capture thread only, one
// call at a time (the encoder has no lock of its own); closed there, or on the task that closes
// an encoder arriving after its capturer was released. Every COM call runs in the process's
// multithreaded apartment, which mfStart's keeper holds (media_start.hpp).
//
// Synchronous transforms are pulled: input, then output until it needs more input.
// Asynchronous ones are driven by their events: an event pump thread of the encoder blocks on
// the transform's GetEvent and hands each event type to the capture thread through a queue of
// 64, which `encode` waits on with one 250 ms timer of the injected clock for the whole call.
//
// Property settings and media-type attributes that the transform refuses are ignored, except
// the QP bounds, which are remembered only when accepted. A stream change while encoding takes
// the transform's new output type and sequence header without an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/media_foundation.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "base/sync.hpp"

namespace vls::session {

using accessUnit = std::vector<std::uint8_t>;

// What encode (and drain) give: the units that came out, and the error that ended the call, if
// any (units collected before an error are kept).
struct encoded {
  std::vector<accessUnit> units;
  base::Error err;
};

class h264Encoder {
 public:
  // The 250 ms an asynchronous transform has to ask for a picture and to give its unit.
  static constexpr base::Duration kAsyncWait = std::chrono::milliseconds(250);
  static constexpr std::size_t kEventCapacity = 64;

  // A closed encoder of w x h at fps pictures a second and kbps kbit/s; `open` opens it.
  // `clock` outlives the encoder.
  h264Encoder(std::shared_ptr<platform::MediaFoundation> mf, const base::Clock& clock, int w, int h,
              int fps, int kbps, bool hardware);
  ~h264Encoder();
  h264Encoder(const h264Encoder&) = delete;
  h264Encoder& operator=(const h264Encoder&) = delete;

  // Enumerates the encoders of the asked kind and keeps the first that opens (see tryOpen).
  base::Error open();

  // One picture in (at least w x h x 3 / 2 bytes of NV12; more is ignored), the units out;
  // `key` forces a key frame.
  encoded encode(std::span<const std::uint8_t> nv12, bool key);

  // A new bitrate, applied at once when it differs.
  void setBitrate(int kbps);
  // The QP bounds, sent when they differ and remembered only when the encoder accepted them.
  void setMinQP(int q);
  void setMaxQP(int q);

  // The sequence header (SPS and PPS) of the current output type, empty when there is none.
  std::vector<std::uint8_t> sequenceHeader();

  // Ends streaming and lets the transform go (the activation object is kept).
  void release();
  // release, then shuts the activation object down.
  void close();

  const std::string& label() const { return label_; }
  bool hardware() const { return hardware_; }
  bool asynchronous() const { return gen_ != nullptr; }
  int width() const { return w_; }
  int height() const { return h_; }
  int kbps() const { return kbps_; }
  int minQP() const { return minQP_; }
  int qp() const { return qp_; }
  const std::vector<std::uint8_t>& header() const { return header_; }

 private:
  struct outputResult {
    platform::HResult hr = platform::kS_OK;
    accessUnit data;
  };

  // `try` of one enumerated encoder: activation, attributes, properties, types, stream info,
  // header, start of streaming, and the event pump of an asynchronous transform.
  base::Error tryOpen(const std::shared_ptr<platform::MfActivate>& activate);
  void applyBitrate();
  void setProperty(platform::CodecProperty property, const platform::CodecValue& value);
  base::Result<std::shared_ptr<platform::MfMediaType>> newVideoType(platform::MfGuid subtype);
  base::Result<std::shared_ptr<platform::MfSample>> inputSample(std::span<const std::uint8_t> nv12);
  encoded encodeAsync(const std::shared_ptr<platform::MfSample>& sample);
  base::Error onEvent(std::uint32_t type, std::vector<accessUnit>& out);
  encoded drain();
  outputResult output();
  accessUnit sampleBytes(const std::shared_ptr<platform::MfSample>& sample);
  void startPump();
  std::size_t frameBytes() const;

  std::shared_ptr<platform::MediaFoundation> mf_;
  const base::Clock& clock_;
  const int w_, h_, fps_;
  int kbps_;
  const bool hardware_;
  int minQP_ = 0;
  int qp_ = 0;

  std::shared_ptr<platform::MfActivate> activate_;
  std::shared_ptr<platform::MfTransform> mft_;
  std::shared_ptr<platform::CodecApi> codec_;
  std::shared_ptr<platform::MfEventGenerator> gen_;
  platform::MfOutputStreamInfo outInfo_;
  std::vector<std::uint8_t> header_;
  std::string label_;
  std::int64_t ts_ = 0;
  int needIn_ = 0;

  // Asynchronous transforms: the queue the pump fills, the stop signal, the pump.
  std::shared_ptr<base::Queue<std::uint32_t>> events_;
  base::Context stopCtx_;
  base::CancelFunc stop_;
  std::thread pump_;
};

// mfStart (its error returned), then a new encoder opened with these values; when opening
// fails the encoder is closed and the error returned.
base::Result<std::unique_ptr<h264Encoder>> newH264Encoder(
    std::shared_ptr<platform::MediaFoundation> mf, const base::Clock& clock, int w, int h, int fps,
    int kbps, bool hardware);

}  // namespace vls::session
