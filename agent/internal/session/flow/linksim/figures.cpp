/*
 * Cuts a finished run into phases at the link's steps, measures each one and formats the results
 * as text. computeFigures walks the steps and hands each stretch, with the link in force there, to
 * phaseOf, then derives the run's peaks and final settling. figuresTable reads only the stored
 * phases, so it comes afterwards. Steps and deliveries must be in time order, and result.lastStep
 * must be set beforehand, since the peak after the last step depends on it.
 */
#include "agent/internal/session/flow/linksim/figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "agent/internal/session/flow/flow.hpp"

namespace vls::session::linksim {

namespace {

using namespace std::chrono_literals;

double seconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

// Nearest-rank percentiles.
spread spreadOf(std::vector<Duration> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  // With 10 values, q = 0.95 gives ceil(9.5) = 10, the largest; q = 0.5 gives the 5th. The clamp
  // keeps the rank within 1 and the size.
  auto rank = [&](double q) {
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(i, 1, v.size()) - 1];
  };
  return {rank(0.5), rank(0.95), v.back()};
}

std::int64_t deliveredBy(const runRecord& r, Duration t) {
  // The entry before the first one later than t holds the running total at t, so a delivery at
  // exactly t counts.
  auto it = std::upper_bound(r.delivered.begin(), r.delivered.end(), t,
                             [](Duration w, const deliveredAt& d) { return w < d.at; });
  return it == r.delivered.begin() ? 0 : (it - 1)->bytes;
}

// What the screen sends at level 1 and 30 frames a second; for video, its bitrate's cap at
// full resolution.
double demandOf(const scenario& s) {
  if (s.kind == content::video) {
    return static_cast<double>(videoCapKbps(kVideoPixels)) * 125;
  }
  // Bytes per second: a change of 0.30 gives 400000 × 0.30 × 30 = 3.6 million.
  return static_cast<double>(kKeyFrameBytes) * s.change * 30;
}

phaseFigures phaseOf(const scenario& s, const runRecord& r, const linkState& link, Duration from,
                     Duration to) {
  phaseFigures p;
  p.from = from;
  p.to = to;
  p.roundTrip = link.forward + link.back;
  p.capacity = link.bandwidth;
  p.demand = demandOf(s);
  const Duration mid = from + (to - from) / 2;
  const Duration bound = p.roundTrip + kSettledLatency;
  const Duration goal = p.roundTrip + kGoalLatency;

  std::vector<Duration> all, lastHalf;
  Duration lastLate = from, lastOverGoal = from;
  Duration previous = from;
  for (const shownFrame& f : r.frames) {
    const Duration latency = f.shown - f.captured;
    if (f.captured >= from && f.captured < to) {
      all.push_back(latency);
      if (f.captured >= mid) lastHalf.push_back(latency);
    }
    // A late frame is late from the moment its latency passes the bound until it is shown.
    if (latency > bound && f.captured + bound < to && f.shown > from) {
      lastLate = std::max(lastLate, std::min(f.shown, to));
    }
    if (latency > goal && f.captured + goal < to && f.shown > from) {
      lastOverGoal = std::max(lastOverGoal, std::min(f.shown, to));
    }
    // Frames unfinished at the run's end carry its length as their shown time, so the strict upper
    // limit keeps them from ending a gap.
    if (f.shown >= from && f.shown < to) {
      p.longestGap = std::max(p.longestGap, f.shown - previous);
      previous = f.shown;
    }
  }
  // The stretch after the last shown frame is a gap too; with no frame shown, it is the whole
  // phase.
  p.longestGap = std::max(p.longestGap, to - previous);
  p.latency = spreadOf(all);
  p.latencyP95LastHalf = spreadOf(lastHalf).p95;
  // A phase shorter than kSettledFor never counts as settled, even without a late frame.
  p.settled = to - lastLate >= kSettledFor;
  p.settling = p.settled ? lastLate - from : to - from;
  p.drained = to - lastOverGoal >= kSettledFor;
  p.drain = p.drained ? lastOverGoal - from : to - from;

  std::vector<Duration> waits;
  for (const queueWait& w : r.waits) {
    if (w.at >= from && w.at < to) waits.push_back(w.wait);
  }
  p.queueing = spreadOf(std::move(waits));
  // The division relies on the caller skipping empty phases.
  p.goodput = static_cast<double>(deliveredBy(r, to) - deliveredBy(r, from)) / seconds(to - from);
  return p;
}

}  // namespace

void computeFigures(const scenario& s, const runRecord& r, scenarioResult& result) {
  linkState link = s.start;
  Duration from{0};
  auto close = [&](Duration to) {
    // A step at 0 replaces the starting link without leaving an empty phase.
    if (to <= from) return;
    result.phases.push_back(phaseOf(s, r, link, from, to));
  };
  for (const linkStep& step : s.steps) {
    close(step.at);
    link = step.link;
    from = step.at;
  }
  close(s.length);

  for (const queueWait& w : r.waits) {
    result.peakQueueingOverall = std::max(result.peakQueueingOverall, w.wait);
    // Without steps lastStep stays 0, and both peaks are equal.
    if (w.at >= result.lastStep) result.peakQueueing = std::max(result.peakQueueing, w.wait);
  }
  if (!result.phases.empty()) {
    result.settling = result.phases.back().settling;
    result.settled = result.phases.back().settled;
  }
}

std::string figuresTable(const scenario& s, const scenarioResult& r, bool header) {
  auto ms = [](Duration d) { return static_cast<double>(d.count()) / 1e6; };
  std::string out;
  char line[320];
  if (header) {
    out +=
        "scenario                 phase    Mbit/s  rtt | latency ms p50  p95  max | p95 2nd half |"
        " queue ms p95  max | goodput/capacity /goal | settling ms | drain ms | gap ms\n";
  }
  for (const phaseFigures& p : r.phases) {
    // Goodput is also compared with what could be reached: at 1.8 MB/s on a 4 MB/s link with a
    // demand of 3.6 MB/s, the columns show 45 % and 50 %.
    const double goal = std::min(p.capacity, p.demand);
    std::snprintf(line, sizeof line,
                  "%-24s %3.0f-%3.0f s %5.1f %4.0f |          %4.0f %4.0f %4.0f | %12.0f |"
                  "          %4.0f %4.0f | %15.0f %% %4.0f %% | %8.0f%s | %6.0f%s | %6.0f\n",
                  s.name.c_str(), ms(p.from) / 1000, ms(p.to) / 1000, p.capacity * 8 / 1e6,
                  ms(p.roundTrip), ms(p.latency.p50), ms(p.latency.p95), ms(p.latency.max),
                  ms(p.latencyP95LastHalf), ms(p.queueing.p95), ms(p.queueing.max),
                  100 * p.goodput / p.capacity, goal > 0 ? 100 * p.goodput / goal : 0,
                  ms(p.settling), p.settled ? "  " : " !", ms(p.drain), p.drained ? "  " : " !",
                  ms(p.longestGap));
    out += line;
  }
  return out;
}

}  // namespace vls::session::linksim
