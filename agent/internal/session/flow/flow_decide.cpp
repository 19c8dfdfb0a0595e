// The flow's decisions: the tile level, the cadence and the video bitrate and resolution.
// Called with `mu` held.
#include <algorithm>
#include <chrono>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/flow_rules.hpp"
#include "agent/internal/session/flow/saturate.hpp"

namespace vls::session {

using namespace std::chrono_literals;

void flow::idle(instant now) {
  if (!adaptive()) return;
  decide(now);
  if (v.on) return;
  // A probe whose frames were never acknowledged as a bandwidth sample.
  if (probing && now - changed > 60s) probing = false;
  if (level > topLevel() && !probing && sampleAt != instant{0} && now - changed >= probeWait &&
      now - sampleAt >= probeWait) {
    // One step better; the next large acknowledged frame judges it (see ackLocked).
    probing = true;
    setLevel(level - 1, now);
  }
}

void flow::decide(instant now) {
  decideLevel(now);
  decideCadence(now);
}

void flow::decideLevel(instant now) {
  if (v.on) {
    decideVideo(now);
    return;
  }
  if (!adaptive()) return;
  const bool recent = now - changed < 1s;
  const bool known = bw > 0 && kfRef > 0;

  // A level whose key frame takes too long on this path: move to the one that fits. The other
  // rules run only when the level already fits.
  if (known) {
    const int fit = bestLevel();
    if (level < fit) {
      if (!recent) setLevel(fit, now);
      return;
    }
  }
  // Queueing builds up: one step cheaper, and start measuring it afresh.
  if (delay - base() > 1s && level < 4 && !recent) {
    setLevel(level + 1, now);
    delay = base();
    return;
  }
  // Ticks keep finding the window full at 30 fps: the level whose frames fit the bandwidth.
  if (starved(now) && fps == 30 && level < 4 && !recent) {
    setLevel(fitLevel(now), now);
    starve = 0;
    return;
  }
  // Steady and with bandwidth to spare: the best level whose key frame and sending rate fit.
  if (known && now - changed >= 4s && !starved(now)) {
    const double r = decayed(rateAt, now, rate);
    for (int i = topLevel(); i < level; ++i) {
      if (keyframeTime(i) <= 450ms && r * levels[i].factor / levels[level].factor <= 0.75 * bw) {
        setLevel(i, now);
        break;
      }
    }
  }
}

int flow::fitLevel(instant now) const {
  const double f = decayed(rateAt, now, sentFPS);
  const double r = decayed(rateAt, now, rate);
  if (bw <= 0 || f < 1 || r <= 0) return level + 1;
  // The average frame scaled to level i must fit 80 % of the bandwidth at 30 fps.
  for (int i = level + 1; i < 4; ++i) {
    if (0.8 * bw / 30 >= (r / f) * levels[i].factor / levels[level].factor) return i;
  }
  return 4;
}

void flow::decideCadence(instant now) {
  const bool ok = level == topLevel() && bw > 0 && !starved(now);
  const bool cheap = ok && captureCost > Duration{0} && captureCost <= 20ms;
  const Duration q = delay - base();
  bool good = false;
  if (v.on) {
    good = videoGood(now) && (q < 60ms || (fps == 60 && q < 120ms));
  } else {
    const double r = decayed(rateAt, now, rate);
    if (fps == 60) {
      good = cheap && q < 120ms && r < 0.85 * bw;
    } else {
      good = cheap && q < 60ms && 0.7 * bw > 2 * r;
    }
  }

  if (good) {
    if (fps == 60) return;
    if (goodSince == instant{0}) {
      goodSince = now;
      return;
    }
    if (now - goodSince >= highWait || (v.on && now - goodSince >= highWait / 4)) {
      highAt = now;
      setFPS(60);
    }
    return;
  }
  goodSince = instant{0};
  if (fps == 60) {
    // Leaving 60 fps soon after entering it makes the next rise wait longer.
    highWait = now - highAt >= 30s ? Duration{4s} : std::min(2 * highWait, Duration{30s});
    setFPS(30);
  }
}

bool flow::videoGood(instant now) const {
  std::int64_t highKbps = 2000;
  if (mode == kModeAuto) {
    highKbps = 4000;
  } else if (mode == kModeLight) {
    highKbps = 20001;
  } else if (mode == kModeSharp) {
    highKbps = 8000;
  }
  return v.kbps >= highKbps && !starved(now) && captureCost > Duration{0} && captureCost <= 14ms;
}

std::int64_t flow::maxKbps() const { return videoCapKbps(v.half ? v.pixels / 4 : v.pixels); }

void flow::decideVideo(instant now) {
  const Duration q = delay - base();
  std::int64_t cap = maxKbps();
  if (bw > 0 && now - sampleAt < 10s) {
    const std::int64_t fits = saturatingTrunc<std::int64_t>(8 * bw / 1000 * 0.85);
    cap = std::min(cap, std::max<std::int64_t>(fits, kMinVideoKbps));
  }
  if (mode == kModeLight) cap = std::min<std::int64_t>(cap, 1500);

  if ((q > 120ms || starved(now)) && now - v.at >= 400ms) {
    // Congestion: back off by 30 %, and measure the queueing afresh.
    v.kbps = std::max<std::int64_t>(v.kbps * 7 / 10, kMinVideoKbps);
    v.at = now;
    delay = base();
    starve = 0;
  } else if (q < 40ms && now - v.at >= 500ms &&
             8 * decayed(rateAt, now, rate) / 1000 >= 0.4 * static_cast<double>(v.kbps)) {
    // An empty queue while the encoder uses its bitrate: grow.
    v.kbps = v.kbps * 6 / 5 + 100;
    v.at = now;
  }
  v.kbps = std::max(std::min(v.kbps, cap), kMinVideoKbps);

  bool wish = false;
  if (mode == kModeLight) {
    wish = true;
  } else if (mode == kModeSharp) {
    wish = false;
  } else {
    // Hysteresis: a half picture needs 30 % more than fullMin to go back to full, a full
    // one 30 % less to go half.
    const std::int64_t fullMin = std::max<std::int64_t>(v.pixels * 450 / 1000000, 600);
    wish = v.half ? v.kbps < fullMin * 13 / 10 : v.kbps < fullMin * 7 / 10;
  }
  if (wish == v.half) {
    v.halfAt = instant{0};
    return;
  }
  if (v.halfAt == instant{0}) {
    v.halfAt = now;
    return;
  }
  if (now - v.halfAt >= (wish ? 3s : 6s)) {
    v.half = wish;
    v.halfAt = instant{0};
  }
}

}  // namespace vls::session
