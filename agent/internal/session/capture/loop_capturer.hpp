// What the session and its capture loop call on the capturer, behind an interface so that the
// loop is tested with a capturer of the test's own. CapturerForLoop adapts the real Capturer.
//
// Threads: as the Capturer's (capturer.hpp): Capture, CursorName, Empty, Forget, Release,
// SetLevel and SetVideo on the capture loop's thread only; the rest from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/capture/screen_source.hpp"
#include "agent/internal/session/capture/screens.hpp"
#include "agent/internal/session/encode/capture_seams.hpp"
#include "agent/internal/session/flow/flow.hpp"
#include "base/result.hpp"

namespace vls::session {

class LoopCapturer {
 public:
  virtual ~LoopCapturer() = default;

  // One capture: a frame, none when nothing changed, or the error of a failed capture.
  virtual base::Result<std::optional<Frame>> Capture(bool forced) = 0;
  // The cursor's CSS name after the last capture; empty when it is drawn into the image.
  virtual std::string CursorName() = 0;
  // The empty frame of the current kind; none before the first picture.
  virtual std::optional<Frame> Empty() = 0;
  // A frame that could not be queued: what it carried is sent again later.
  virtual void Forget(std::span<const std::uint8_t> frame) = 0;
  // Gives back desktop duplication and the video encoder; the capturer stays usable.
  virtual void Release() = 0;
  virtual void SetLevel(int quality, bool half) = 0;
  virtual void SetVideo(const videoParams& params) = 0;
  virtual bool CanVideo() = 0;
  virtual std::string VideoCodec() const = 0;

  // The capture area (the injector's zone) and the viewer's pointer mapped onto the virtual
  // desktop.
  virtual Area Zone() const = 0;
  virtual std::pair<std::int32_t, std::int32_t> ToVirtualDesk(std::int32_t nx,
                                                              std::int32_t ny) const = 0;
  virtual bool SecureDesktop() const = 0;
  virtual void SetLocalCursor(bool local) = 0;
  virtual bool LocalCursor() const = 0;
  virtual bool DuplicationActive() const = 0;
  virtual std::int32_t GpuFails() const = 0;
  // The screens, for the services.
  virtual ScreenSource& Screens() = 0;
};

class CapturerForLoop final : public LoopCapturer {
 public:
  explicit CapturerForLoop(std::unique_ptr<Capturer> capturer)
      : capturer_(std::move(capturer)), screens_(*capturer_) {}

  base::Result<std::optional<Frame>> Capture(bool forced) override {
    return capturer_->Capture(forced);
  }
  std::string CursorName() override { return capturer_->CursorCss(); }
  std::optional<Frame> Empty() override { return capturer_->Empty(); }
  void Forget(std::span<const std::uint8_t> frame) override { capturer_->Forget(frame); }
  void Release() override { capturer_->Release(); }
  void SetLevel(int quality, bool half) override { capturer_->SetLevel(quality, half); }
  void SetVideo(const videoParams& params) override { capturer_->SetVideo(params); }
  bool CanVideo() override { return capturer_->CanVideo(); }
  std::string VideoCodec() const override { return capturer_->VideoCodec(); }
  Area Zone() const override { return capturer_->Zone(); }
  std::pair<std::int32_t, std::int32_t> ToVirtualDesk(std::int32_t nx,
                                                      std::int32_t ny) const override {
    return capturer_->ToVirtualDesk(nx, ny);
  }
  bool SecureDesktop() const override { return capturer_->SecureDesktop(); }
  void SetLocalCursor(bool local) override { capturer_->SetLocalCursor(local); }
  bool LocalCursor() const override { return capturer_->LocalCursor(); }
  bool DuplicationActive() const override { return capturer_->DuplicationActive(); }
  std::int32_t GpuFails() const override { return capturer_->GpuFails(); }
  ScreenSource& Screens() override { return screens_; }

 private:
  std::unique_ptr<Capturer> capturer_;
  CapturerScreens screens_;
};

}  // namespace vls::session
