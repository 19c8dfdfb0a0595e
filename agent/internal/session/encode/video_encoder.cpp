/*
 * Adapts an h264Encoder to the interface the video path calls. The adapter owns one encoder and
 * forwards each call to it unchanged; the factory opens an encoder and wraps it, or passes the
 * opening's error on to the caller.
 */
#include "agent/internal/session/encode/video_encoder.hpp"

#include <utility>

namespace vls::session {
namespace {

class MediaEncoder final : public videoEncoder {
 public:
  explicit MediaEncoder(std::unique_ptr<h264Encoder> encoder) : e_(std::move(encoder)) {}

  encoded encode(std::span<const std::uint8_t> nv12, bool key) override {
    return e_->encode(nv12, key);
  }
  void setBitrate(int kbps) override { e_->setBitrate(kbps); }
  void setMinQP(int q) override { e_->setMinQP(q); }
  void setMaxQP(int q) override { e_->setMaxQP(q); }
  void close() override { e_->close(); }
  std::string label() const override { return e_->label(); }
  bool hardware() const override { return e_->hardware(); }
  int width() const override { return e_->width(); }
  int height() const override { return e_->height(); }

 private:
  std::unique_ptr<h264Encoder> e_;  // closes itself when destroyed
};

}  // namespace

videoEncoderFactory h264Encoders(std::shared_ptr<platform::MediaFoundation> mf,
                                 const base::Clock& clock) {
  // The lambda shares ownership of mf, which therefore lives as long as the factory or a copy of
  // it. The clock is held by reference only, so it must outlive those copies too.
  return
      [mf = std::move(mf), &clock](int w, int h, int fps, int kbps,
                                   bool hardware) -> base::Result<std::unique_ptr<videoEncoder>> {
        base::Result<std::unique_ptr<h264Encoder>> opened =
            newH264Encoder(mf, clock, w, h, fps, kbps, hardware);
        if (!opened) return base::Fail(opened.error());
        return std::make_unique<MediaEncoder>(std::move(*opened));
      };
}

}  // namespace vls::session
