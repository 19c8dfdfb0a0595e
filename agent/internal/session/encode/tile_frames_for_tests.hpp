// A tile encoder for the capturer's tests: it compares each picture with the last one, 128 ×
// 128 pixels at a time, and answers a frame naming the changed tiles (kind byte 1, then the
// tile indices as 32-bit values), or none when no tile changed and the frame is not full.
// Every call is recorded. Forget makes every tile count as changed again.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "agent/internal/session/encode/capture_seams.hpp"

namespace vls::session {

class TileFramesForTests final : public TileFrames {
 public:
  struct Call {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool full = false;
    std::vector<int> changed;  // tile indices, row-major
  };
  std::vector<Call> calls;
  int forgotten = 0;

  base::Result<std::optional<Frame>> FrameOf(std::span<const std::uint8_t> picture,
                                             std::int32_t stride, std::int32_t width,
                                             std::int32_t height, bool full) override {
    Call call{width, height, full, {}};
    const bool resized = width != width_ || height != height_;
    const int tiles_x = (width + 127) / 128;
    const int tiles_y = (height + 127) / 128;
    for (int ty = 0; ty < tiles_y; ++ty) {
      for (int tx = 0; tx < tiles_x; ++tx) {
        if (full || resized || last_.empty() ||
            TileDiffers(picture, stride, width, height, tx, ty)) {
          call.changed.push_back(ty * tiles_x + tx);
        }
      }
    }
    width_ = width;
    height_ = height;
    last_.assign(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(stride) * height);
    stride_ = stride;
    calls.push_back(call);
    if (call.changed.empty()) return std::optional<Frame>();
    Frame frame{1};
    for (int index : call.changed) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&index);
      frame.insert(frame.end(), bytes, bytes + 4);
    }
    return std::optional<Frame>(std::move(frame));
  }
  std::optional<Frame> Empty() override {
    if (width_ == 0) return std::nullopt;
    return Frame{1};
  }
  void Forget(std::span<const std::uint8_t>) override {
    ++forgotten;
    last_.clear();
  }
  void SetLevel(int q, bool h) override {
    quality = q;
    half = h;
  }
  int quality = 0;
  bool half = false;

 private:
  bool TileDiffers(std::span<const std::uint8_t> picture, std::int32_t stride, std::int32_t width,
                   std::int32_t height, int tx, int ty) const {
    const int x0 = tx * 128;
    const int w = std::min(128, width - x0);
    for (int y = ty * 128; y < std::min(height, ty * 128 + 128); ++y) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(stride) + x0 * 4;
      const size_t was = static_cast<size_t>(y) * static_cast<size_t>(stride_) + x0 * 4;
      if (std::memcmp(&picture[at], &last_[was], static_cast<size_t>(w) * 4) != 0) return true;
    }
    return false;
  }

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t stride_ = 0;
  std::vector<std::uint8_t> last_;
};

}  // namespace vls::session
