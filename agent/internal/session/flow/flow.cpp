// The operations of the flow: each takes `mu`, reads the clock once and works on the record.
#include "agent/internal/session/flow/flow.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "agent/internal/session/flow/flow_rules.hpp"
#include "agent/internal/session/flow/saturate.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session {

using namespace std::chrono_literals;

namespace {

// Where the flow's first reading lies: far enough from zero that "now − unset" exceeds every
// wait of the rules (the longest is 60 s), and far enough from the int64 limit (292 years)
// that a process may run for a century.
constexpr Duration kFlowEpoch = std::chrono::hours(24 * 365 * 100);

}  // namespace

flow::flow(const vls::base::Clock& clock) : clock_(clock), origin_(clock.Monotonic()) {}

std::unique_ptr<flow> newFlow(const vls::base::Clock& clock) {
  return std::make_unique<flow>(clock);
}

instant flow::clockNow() const { return clock_.Monotonic() - origin_ + kFlowEpoch; }

bool flow::canSend() {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  if (!active) return true;
  if (room()) {
    if (!holdForDrain(now)) return true;
    ++blockedTotal;
    return false;
  }
  // room() is false only with at least two frames in flight.
  const Duration age = now - marks.front().at;
  if (age < lostAfter()) {
    ++blockedTotal;
    // A full window right after a level change or a key frame is expected; only a window that
    // stays full under steady conditions counts towards starvation.
    if (heavy() && !settling(now)) noteBlocked(now);
    return false;
  }
  // The frames in flight are lost: forget them, let this one through and cut the cost.
  ++lostTotal;
  marks.clear();
  ++lostStreak;
  if (lostStreak >= 3) {
    active = false;
  } else if (v.on) {
    v.kbps = std::max(v.kbps / 2, kMinVideoKbps);
  } else if (adaptive() && level < 4) {
    setLevel(level + 1, now);
  }
  return true;
}

levelChoice flow::current() {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  if (active && marks.empty()) idle(now);
  const levelChoice choice{level, keyframe};
  keyframe = false;
  return choice;
}

bool flow::cadenceChanged() {
  std::lock_guard lock(mu);
  return std::exchange(fpsDirty, false);
}

int flow::cadence() {
  std::lock_guard lock(mu);
  return active ? fps : 0;
}

videoParams flow::setVideo(bool on, std::int64_t pixels) {
  std::lock_guard lock(mu);
  if (on && !v.on) {
    if (v.kbps == 0) v.kbps = 3000;
    v.half = mode == kModeLight;
    v.halfAt = instant{0};
  }
  v.on = on;
  v.pixels = pixels;
  if (!on) return {};
  return {true, v.half, v.kbps, fps};
}

void flow::blocked() {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  ++blockedTotal;
  if (active) noteBlocked(now);
}

void flow::noteCapture(Duration d) {
  std::lock_guard lock(mu);
  captureCost = captureCost == Duration{0} ? d : (d + 7 * captureCost) / 8;
}

void flow::keyframeSize(std::int64_t size, int l) {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  if (size <= 0) return;
  kfRef = static_cast<double>(size) / levels[clampLevel(l)].factor;
  kfAt = now;
}

std::string flow::sent(std::int64_t bytes, int l, std::string_view cursor, std::int64_t probe) {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  if (++seq > kMaxMarkNumber) {
    // Numbers restart at 1: older marks would compare as newer than the new ones.
    seq = 1;
    marks.clear();
  }
  if (marks.size() >= kMaxMarks) marks.pop_front();
  marks.push_back({seq, now, bytes});
  ++sentTotal;
  rate = static_cast<double>(bytes) + decayed(rateAt, now, rate);
  sentFPS = 1 + decayed(rateAt, now, sentFPS);
  rateAt = now;

  protocol::FrameMark mark;
  mark.t = "mark";
  mark.n = seq;
  mark.q = clampLevel(l);
  mark.s = levels[mark.q].half ? 2 : 1;
  // Mark readers accept at most kMaxMarkKbps: a bandwidth estimate past 1.25 GB/s (a large
  // frame acknowledged within the 2 ms floor) must not make the mark unreadable.
  const std::int64_t kbps = v.on ? v.kbps : saturatingTrunc<std::int64_t>(8 * bw / 1000);
  mark.b = std::clamp<std::int64_t>(kbps, 0, kMaxMarkKbps);
  mark.c = std::string(cursor);
  mark.p = probe;
  std::string out;
  protocol::AppendFrameMark(out, mark);
  return out;
}

bool flow::ack(std::int64_t n) {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  const bool activated = ackLocked(n, now);
  const bool dirty = std::exchange(fpsDirty, false);
  return activated || dirty;
}

bool flow::ackLocked(std::int64_t n, instant now) {
  const bool wasActive = active;
  active = true;
  lostStreak = 0;

  auto it = std::find_if(marks.begin(), marks.end(), [n](const sentMark& m) { return m.n >= n; });
  if (it == marks.end() || it->n != n) {
    // An unknown or already forgotten mark: what came before it is acknowledged too, but its
    // timing says nothing.
    marks.erase(marks.begin(), it);
    lastAck = now;
    return !wasActive;
  }
  const sentMark mark = *it;
  // Frames before it whose acknowledgements were lost reached the viewer in the same span.
  const instant first = marks.front().at;
  std::int64_t delivered = 0;
  for (auto m = marks.begin(); m != it + 1; ++m) delivered += m->bytes;
  marks.erase(marks.begin(), it + 1);
  observeDelay(now - mark.at, now, mark.bytes);

  // The transfer started at the earliest when the first byte of the first of these frames
  // could reach the viewer's side and at the latest when the previous acknowledgement left the
  // link idle again.
  const instant t0 = std::max(lastAck, saturatingAdd(first, base()));
  lastAck = now;
  if (mark.bytes >= kLargeFrameBytes) {
    const double span = std::max(secondsOf(now - t0), 0.002);
    const double sample = static_cast<double>(delivered) / span;
    bw = bw == 0 ? sample : 0.7 * bw + 0.3 * sample;
    sampleAt = now;
    if (probing && adaptive()) {
      probing = false;
      const int fit = bestLevel();
      if (level < fit) {
        // The probe asked for more than the path carries: back off, and wait longer next time.
        probeWait = std::min(2 * probeWait, Duration{60s});
        setLevel(fit, now);
        return !wasActive;
      }
      probeWait = 10s;
    }
  }
  decide(now);
  return !wasActive;
}

void flow::observeDelay(Duration d, instant now, std::int64_t bytes) {
  if (bytes < kLargeFrameBytes) {
    minimumBucket(baseCur, basePrev, baseAt, d, now);
  } else if (bw > 0) {
    // The delay left once the frame's own transfer time is taken away.
    const Duration q = d - nanosOf(static_cast<double>(bytes) / bw);
    if (q > Duration{0}) minimumBucket(estCur, estPrev, estAt, q, now);
  }
  delay = delay == Duration{0} ? d : (d + 4 * delay) / 5;
}

void flow::setMode(std::string_view m) {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  mode = std::string(m);
  if (!active) {
    active = true;
    fpsDirty = true;
  }
  probing = false;
  probeWait = 10s;
  if (mode == kModeLight) {
    setLevel(3, now);
  } else if (mode == kModeSharp) {
    setLevel(0, now);
  } else if (mode == kModeFluid) {
    if (level < 3) setLevel(3, now);
    changed = instant{0};
  } else if (mode == kModeAuto) {
    // The next decision is not held back by the waits after a level change.
    changed = instant{0};
  }
}

void flow::reset() {
  std::lock_guard lock(mu);
  // Everything learnt about the old path goes; what the viewer chose, the level reached, the
  // key-frame size, the waits between probes and between cadence rises, and the totals stay.
  marks.clear();
  delay = Duration{0};
  bw = 0;
  baseCur = basePrev = Duration{0};
  baseAt = instant{0};
  estCur = estPrev = Duration{0};
  estAt = instant{0};
  drainAt = instant{0};
  draining = false;
  lastAck = instant{0};
  starve = 0;
  rate = 0;
  sentFPS = 0;
  goodSince = instant{0};
  probing = false;
  setFPS(30);
  v.kbps = std::min<std::int64_t>(v.kbps, 4000);
}

bool flow::overdue(Duration extra) {
  std::lock_guard lock(mu);
  const instant now = clockNow();
  if (!active || marks.empty()) return false;
  Duration limit = saturatingAdd(extra, saturatingAdd(base(), base()));
  if (bw > 0) limit = saturatingAdd(limit, nanosOf(static_cast<double>(inFlightBytes()) / bw));
  return now - marks.front().at > limit;
}

flowStats flow::stats() {
  std::lock_guard lock(mu);
  return {fps, level, captureCost, sentTotal, blockedTotal, lostTotal};
}

std::int64_t flow::videoKbps() {
  std::lock_guard lock(mu);
  return v.kbps;
}

}  // namespace vls::session
