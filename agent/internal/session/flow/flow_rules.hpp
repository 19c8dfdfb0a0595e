// The small pure rules the flow's estimates are made of.
//
// Pure functions; any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/saturate.hpp"

namespace vls::session {

// `x` decayed with a time constant of one second from `from` to `to`; `x` itself when `from`
// is unset or `to` is not after it.
inline double decayed(instant from, instant to, double x) {
  if (from == instant{0} || to <= from) return x;
  return x * std::exp(-secondsOf(to - from));
}

// The smaller of two minima where zero or less means "none": 0 when neither is set.
inline Duration minPositive(Duration a, Duration b) {
  const Duration zero{0};
  if (a <= zero) return b > zero ? b : zero;
  if (b > zero && b <= a) return b;
  return a;
}

// A minimum over 10-second buckets: `cur` holds the minimum of the bucket started at `at`,
// `prev` that of the bucket before. A sample that finds the bucket unset or 10 s old starts a
// new one.
inline void minimumBucket(Duration& cur, Duration& prev, instant& at, Duration sample,
                          instant now) {
  if (at == instant{0} || now - at >= std::chrono::seconds(10)) {
    prev = cur;
    cur = sample;
    at = now;
  } else {
    cur = std::min(cur, sample);
  }
}

// Whether the bucket started at `at` is about to become the previous one with a minimum well
// above that of the bucket before it (by more than a quarter of it, or 20 ms when that is less):
// from its next sample after 10 s on, `prev` lapses and the minimum of both buckets is `cur` or
// a later sample. "About to" is from 8 s on, which leaves a drain and the next frame's round
// trip the time to land in the bucket.
inline bool minimumRising(Duration cur, Duration prev, instant at, instant now) {
  using namespace std::chrono_literals;
  if (prev <= Duration{0} || at == instant{0} || now - at < 8s) return false;
  return cur > prev + std::min<Duration>(prev / 4, 20ms);
}

// `l` brought into the range of `levels`.
inline int clampLevel(int l) { return std::clamp(l, 0, static_cast<int>(levels.size()) - 1); }

}  // namespace vls::session
