// The capturer's tile encoder: a Tiler behind the capturer's TileFrames seam.
#pragma once

#include <memory>

#include "agent/internal/session/encode/capture_seams.hpp"
#include "agent/internal/session/encode/tiler.hpp"

namespace vls::session {

// Forwards each call to the tiler it owns, without a lock, so the tiler's rule holds here too: one
// task at a time.
class TilerFrames final : public TileFrames {
 public:
  // `tiler` must not be null: the methods dereference it unchecked.
  explicit TilerFrames(std::unique_ptr<Tiler> tiler) : tiler_(std::move(tiler)) {}

  base::Result<std::optional<Frame>> FrameOf(std::span<const std::uint8_t> picture,
                                             std::int32_t stride, std::int32_t width,
                                             std::int32_t height, bool full) override;
  std::optional<Frame> Empty() override;
  void Forget(std::span<const std::uint8_t> frame) override { tiler_->forget(frame); }
  void SetLevel(int quality, bool half) override { tiler_->setLevel(quality, half); }

  // Still owned here: the reference must not outlive this object.
  Tiler& tiler() { return *tiler_; }

 private:
  std::unique_ptr<Tiler> tiler_;
};

}  // namespace vls::session
