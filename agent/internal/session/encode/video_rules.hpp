// The video path's arithmetic of quantiser bounds, bitrate and frame budget: pure functions of
// the flow's parameters and of what the last pictures cost.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vls::session {

inline constexpr int kMaxQP = 51;
inline constexpr int kEncoderFps = 60;    // every encoder is opened for 60 pictures a second
inline constexpr int kLowestKbps = 300;   // the encoder's bitrate never goes below
inline constexpr int kRefinePasses = 24;  // encodes of a picture after it changed
inline constexpr int kFloorStart = 24;    // the quantiser floor starts above this
inline constexpr int kFloorStep = 4;
inline constexpr int kHighestFloor = 44;
inline constexpr std::int64_t kRefinedBytes = 400;  // a refinement pass smaller than this ends it

// The lowest ceiling refinement reaches: sharper when the link carries more.
constexpr int refineFloor(std::int64_t kbps) {
  if (kbps >= 4000) return 18;
  if (kbps >= 1500) return 22;
  return 27;
}

// The quantiser ceiling of the next encode.
constexpr int ceilingQP(int calm, bool key, std::int64_t kbps, int floorQP) {
  if (calm <= 0 || key) return kMaxQP;
  return std::max({36 - 2 * calm, refineFloor(kbps), floorQP});
}

// The encoder's bitrate: its 60 pictures a second carry the flow's bits of `fps` pictures.
constexpr int encoderKbps(std::int64_t kbps, int fps) {
  return static_cast<int>(std::max<std::int64_t>(kbps * kEncoderFps / fps, kLowestKbps));
}

// Bytes a picture may take at the flow's rate.
constexpr std::int64_t frameBudget(std::int64_t kbps, int fps) { return kbps * 1000 / 8 / fps; }

// The quantiser floor after a picture of `sum` bytes: up by steps while pictures without a
// ceiling cost over three budgets, down by one while they fit.
constexpr int nextFloor(int floorQP, bool key, std::int64_t sum, std::int64_t budget, int ceiling) {
  if (!key && sum > 3 * budget && ceiling == kMaxQP)
    return std::min(std::max(floorQP, kFloorStart) + kFloorStep, kHighestFloor);
  if (sum <= budget && floorQP > 0) return floorQP - 1 < kFloorStart ? 0 : floorQP - 1;
  return floorQP;
}

// The count of calm pictures after one of `sum` bytes encoded under `ceiling`.
constexpr int nextCalm(int calm, bool key, std::int64_t sum, std::int64_t budget, int ceiling) {
  if (key) return 0;
  if (ceiling == kMaxQP && sum > budget * 6 / 10) return 0;
  if (ceiling < kMaxQP && sum > 3 * budget) return 0;
  if (sum < budget / 4 || ceiling < kMaxQP) return calm + 1;
  return calm;
}

}  // namespace vls::session
