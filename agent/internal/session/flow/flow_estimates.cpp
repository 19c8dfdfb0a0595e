// The quantities the flow derives from its record; called with `mu` held.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/flow_rules.hpp"
#include "agent/internal/session/flow/saturate.hpp"

namespace vls::session {

using namespace std::chrono_literals;

Duration flow::base() const {
  const Duration small = minPositive(baseCur, basePrev);
  // Until a small frame has been acknowledged, the large frames' corrected delays stand in.
  return small > Duration{0} ? small : minPositive(estCur, estPrev);
}

Duration flow::keyframeTime(int l) const {
  return nanosOf(levels[clampLevel(l)].factor * kfRef / bw);
}

int flow::bestLevel() const {
  if (bw <= 0 || kfRef <= 0) return level;
  for (int l = topLevel(); l < 4; ++l) {
    if (keyframeTime(l) <= 600ms) return l;
  }
  return 4;
}

int flow::topLevel() const { return mode == kModeFluid ? 3 : 0; }

bool flow::adaptive() const { return mode == kModeAuto || mode == kModeFluid; }

int flow::window() const {
  // ceil(fps × base) in integers: 30 × 0.1 s is 3.0000000000000004 in doubles. A base beyond
  // 12 s gives the largest window at any cadence, and keeps the product in range.
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t b = std::min<std::int64_t>(base().count(), 12 * kSecond);
  const std::int64_t frames = (fps * b + kSecond - 1) / kSecond + 1;
  return static_cast<int>(std::clamp<std::int64_t>(frames, 2, 12));
}

std::int64_t flow::inFlightBytes() const {
  std::int64_t sum = 0;
  for (const sentMark& m : marks) sum += m.bytes;
  return sum;
}

bool flow::room() const {
  if (marks.size() < 2) return true;
  if (static_cast<std::int64_t>(marks.size()) >= window()) return false;
  if (bw <= 0) return false;
  return (secondsOf(base()) + 0.1) * bw > static_cast<double>(inFlightBytes());
}

bool flow::holdForDrain(instant now) {
  // A queue that stands longer than the two 10-second buckets enters base(), and the
  // acknowledgements cannot tell it from a longer path: only a frame sent into an empty queue
  // measures the path itself. So when the bucket base() reads is about to hand on a higher
  // minimum, what is in flight is let drain first, once per 10 s at most; the hold ends with
  // the last acknowledgement or, should it not come, after a base round trip and 100 ms.
  if (draining) {
    if (!marks.empty() && now - drainAt < saturatingAdd(base(), Duration{100ms})) return true;
    draining = false;
    return false;
  }
  if (marks.empty() || now - drainAt < 10s) return false;
  const bool small = minPositive(baseCur, basePrev) > Duration{0};
  const bool rising = small ? minimumRising(baseCur, basePrev, baseAt, now)
                            : minimumRising(estCur, estPrev, estAt, now);
  if (!rising) return false;
  draining = true;
  drainAt = now;
  return true;
}

bool flow::heavy() const {
  if (bw <= 0) return true;
  return static_cast<double>(inFlightBytes()) >= 0.5 * bw * (secondsOf(base()) + 0.1);
}

bool flow::settling(instant now) const {
  const instant t = std::max(kfAt, changed);
  if (t == instant{0}) return false;
  Duration span = 1s;
  if (bw > 0 && kfRef > 0) {
    const Duration kft = keyframeTime(level);
    span = saturatingAdd(base(), saturatingAdd(kft, kft));
  }
  span = std::clamp<Duration>(span, 500ms, 3s);
  return now - t < span;
}

Duration flow::lostAfter() const {
  if (bw <= 0) return 15s;
  // Clamped before the product so that it cannot overflow.
  const Duration drain =
      std::min<Duration>(nanosOf(static_cast<double>(inFlightBytes()) / bw), 30s);
  return std::clamp<Duration>(3 * drain, 4s, 30s);
}

bool flow::starved(instant now) const { return decayed(starveAt, now, starve) > 6; }

void flow::noteBlocked(instant now) {
  starve = decayed(starveAt, now, starve) + 1;
  starveAt = now;
}

void flow::setLevel(int l, instant now) {
  if (l == level) return;
  // A better level re-sends every tile at the new quality.
  if (l < level) keyframe = true;
  level = l;
  changed = now;
}

void flow::setFPS(int f) {
  if (f == fps) return;
  fps = f;
  fpsDirty = true;
  starve = 0;
}

}  // namespace vls::session
