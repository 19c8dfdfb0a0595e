// A remote-control session end to end on a shaped link (root only): the real `vls-agent run`,
// the test gateway and relay, the test viewer probing the input-to-picture latency every 200 ms,
// a busy screen (30 % of the tiles change 30 times a second), 40 ms one way and about 300 ms of
// buffer (agent/cmd/vls-agent/shaped_session_for_tests.hpp), the capacity changed by
// `tc class change` on the timeline 8, 20, 4 and 8 Mbit/s for 40, 20, 20 and 20 s, after 20 s
// unshaped (1 Gbit/s) whose goodput is what the screen asks for, the baseline of the same run;
// once as tiles, once as video. Per phase, absolute figures: the p50 and p95 input-to-picture
// latency and the goodput in the phase's last half (in Mbit/s, over the capacity, and over the
// capacity or the screen's demand when that is lower), the drain time (from the phase's start
// until the latency stays within the round trip + 150 ms for 2 s, ten probes in a row; nan when
// it never does), the longest time without a frame, and the probes that never came back.
// VLS_SHAPED_LINK_SCALE (default 1) scales the phases' lengths, 0.25 to try it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/cmd/vls-agent/shaped_session_for_tests.hpp"

namespace vls::testing::sessions {
namespace {

struct Phase {
  std::int64_t bits;
  double seconds;
  const char* name;
};
constexpr Phase kTimeline[] = {{1'000'000'000, 20, "0_unshaped"},
                               {8'000'000, 40, "1_8mbit"},
                               {20'000'000, 20, "2_20mbit"},
                               {4'000'000, 20, "3_4mbit"},
                               {8'000'000, 20, "4_8mbit"}};
constexpr std::size_t kUnshaped = 0;
// Probes in a row within the bound for the latency to count as drained: 2 s of them.
constexpr std::size_t kDrainedRun = 10;
constexpr int kDelayMs = 40;
constexpr double kBoundMs = 2 * kDelayMs + 150;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PhaseFigures {
  double p50_ms = kNaN, p95_ms = kNaN, goodput_mbit = 0, goodput_ratio = 0, demand_ratio = 0;
  double drain_s = kNaN, frame_gap_s = kNaN, lost = 0;
};
struct Run {
  std::string problem;  // why there are no figures
  std::vector<PhaseFigures> phases;
};

double Scale() {
  const char* scale = std::getenv("VLS_SHAPED_LINK_SCALE");
  return scale ? std::max(0.05, std::atof(scale)) : 1.0;
}

// The nearest-rank percentile `p` of `values`, nan for none.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

PhaseFigures FiguresOf(const std::vector<ProbeResult>& probes,
                       const std::vector<std::pair<double, std::int64_t>>& frames, double start,
                       double end) {
  PhaseFigures f;
  const double half = (start + end) / 2;
  std::vector<double> late;
  std::size_t within = 0;  // probes in a row back within the bound, the first sent at `since`
  double since = start;
  for (const ProbeResult& p : probes) {
    if (p.sent < start || p.sent >= end) continue;
    // The run's last second may still be on its way when the journal is read.
    if (!p.ms && p.sent >= end - 1) continue;
    // A probe that never came back is one whose picture never showed it.
    if (!p.ms || *p.ms > kBoundMs) {
      within = 0;
    } else if (within++ == 0) {
      // A run from the phase's first probe (one every 0.2 s) on: drained at once.
      since = p.sent - start < 0.2 ? start : p.sent;
    }
    if (within == kDrainedRun && std::isnan(f.drain_s)) f.drain_s = since - start;
    if (p.sent < half) continue;
    if (p.ms) {
      late.push_back(*p.ms);
    } else {
      ++f.lost;
    }
  }
  f.p50_ms = Percentile(late, 0.5);
  f.p95_ms = Percentile(late, 0.95);
  double bytes = 0, previous = start, gap = 0;
  for (const auto& [at, size] : frames) {
    if (at < start || at >= end) continue;
    gap = std::max(gap, at - previous);
    previous = at;
    if (at >= half) bytes += static_cast<double>(size);
  }
  f.frame_gap_s = std::max(gap, end - previous);
  f.goodput_mbit = 8 * bytes / (end - half) / 1e6;
  return f;
}

Run Measure(bool video) {
  if (::geteuid() != 0) return {"skipped: needs root", {}};
  ShapedSession s(video, kTimeline[kUnshaped].bits, kDelayMs);
  if (!s.SkipReason().empty()) return {"skipped: " + s.SkipReason(), {}};
  if (!s.Problem().empty()) return {s.Problem(), {}};
  std::vector<double> starts;
  for (const Phase& phase : kTimeline) {
    if (!s.SetRate(phase.bits)) return {"tc class change failed", {}};
    starts.push_back(MonotonicSeconds());
    std::this_thread::sleep_for(std::chrono::duration<double>(phase.seconds * Scale()));
  }
  starts.push_back(MonotonicSeconds());
  const std::vector<ProbeResult> probes = s.Probes();
  const std::vector<std::pair<double, std::int64_t>> frames = s.Frames();
  Run run;
  for (std::size_t i = 0; i < std::size(kTimeline); ++i) {
    run.phases.push_back(FiguresOf(probes, frames, starts[i], starts[i + 1]));
  }
  const double demand = run.phases[kUnshaped].goodput_mbit;
  for (std::size_t i = 0; i < std::size(kTimeline); ++i) {
    PhaseFigures& f = run.phases[i];
    const double capacity = static_cast<double>(kTimeline[i].bits) / 1e6;
    f.goodput_ratio = f.goodput_mbit / capacity;
    f.demand_ratio = f.goodput_mbit / std::min(capacity, demand);
  }
  return run;
}

// Each way's run, measured once for its phases' figures.
const Run& RunOf(bool video) {
  static std::map<bool, Run> runs;
  auto it = runs.find(video);
  if (it == runs.end()) it = runs.emplace(video, Measure(video)).first;
  return it->second;
}

void ShapedLinkPhase(benchmark::State& state, bool video, std::size_t phase) {
  const Run& run = RunOf(video);
  if (!run.problem.empty()) return state.SkipWithError(run.problem.c_str());
  for (auto _ : state) state.SetIterationTime(kTimeline[phase].seconds * Scale());
  const PhaseFigures& f = run.phases[phase];
  state.counters["p50_ms"] = f.p50_ms;
  state.counters["p95_ms"] = f.p95_ms;
  state.counters["goodput_mbit"] = f.goodput_mbit;
  state.counters["goodput_ratio"] = f.goodput_ratio;
  state.counters["demand_ratio"] = f.demand_ratio;
  state.counters["drain_s"] = f.drain_s;
  state.counters["frame_gap_s"] = f.frame_gap_s;
  state.counters["lost_probes"] = f.lost;
  state.SetItemsProcessed(state.iterations());
  // The unshaped phase is the baseline: what the screen asks for, at what latency.
  state.SetLabel(phase == kUnshaped ? "figures=p50_ms,p95_ms,goodput_mbit,frame_gap_s,lost_probes"
                                    : "figures=p50_ms,p95_ms,goodput_mbit,goodput_ratio,"
                                      "demand_ratio,drain_s,frame_gap_s,lost_probes");
}

const bool kRegistered = [] {
  for (bool video : {false, true}) {
    for (std::size_t i = 0; i < std::size(kTimeline); ++i) {
      const std::string name =
          std::string("shaped_link/") + (video ? "video/" : "tiles/") + kTimeline[i].name;
      benchmark::RegisterBenchmark(
          name.c_str(), [video, i](benchmark::State& state) { ShapedLinkPhase(state, video, i); })
          ->Iterations(1)
          ->Repetitions(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace vls::testing::sessions

BENCHMARK_MAIN();
