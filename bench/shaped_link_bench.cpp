// A remote-control session end to end on a shaped link (root only): the real `vls-agent run`,
// the test gateway and relay, the test viewer probing the input-to-picture latency every 200 ms,
// a busy screen (30 % of the tiles change 30 times a second), 40 ms one way and about 300 ms of
// buffer (agent/cmd/vls-agent/shaped_session_for_tests.hpp), the capacity changed by
// `tc class change` on the timeline 8, 20, 4 and 8 Mbit/s for 40, 20, 20 and 20 s; once as tiles,
// once as video. Per phase, absolute figures: the p50 and p95 input-to-picture latency and the
// goodput over the capacity in the phase's last half, the drain time (from the phase's start
// until every later probe of the phase comes back within the round trip + 150 ms; nan when it
// never does), the longest time without a frame, and the probes that never came back.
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
constexpr Phase kTimeline[] = {
    {8'000'000, 40, "1_8mbit"}, {20'000'000, 20, "2_20mbit"},
    {4'000'000, 20, "3_4mbit"}, {8'000'000, 20, "4_8mbit"}};
constexpr int kDelayMs = 40;
constexpr double kBoundMs = 2 * kDelayMs + 150;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PhaseFigures {
  double p50_ms = kNaN, p95_ms = kNaN, goodput_ratio = 0, drain_s = kNaN, frame_gap_s = kNaN;
  double lost = 0;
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
                       double end, std::int64_t bits) {
  PhaseFigures f;
  const double half = (start + end) / 2;
  std::vector<double> late;
  double drained = start;
  bool over = false;
  for (const ProbeResult& p : probes) {
    if (p.sent < start || p.sent >= end) continue;
    // The run's last second may still be on its way when the journal is read.
    if (!p.ms && p.sent >= end - 1) continue;
    // A probe that never came back is one whose picture never showed it.
    if (!p.ms || *p.ms > kBoundMs) {
      drained = p.sent;
      over = true;
    } else if (over) {
      drained = p.sent;
      over = false;
    }
    if (p.sent < half) continue;
    if (p.ms) {
      late.push_back(*p.ms);
    } else {
      ++f.lost;
    }
  }
  f.p50_ms = Percentile(late, 0.5);
  f.p95_ms = Percentile(late, 0.95);
  f.drain_s = over ? kNaN : drained - start;
  double bytes = 0, previous = start, gap = 0;
  for (const auto& [at, size] : frames) {
    if (at < start || at >= end) continue;
    gap = std::max(gap, at - previous);
    previous = at;
    if (at >= half) bytes += static_cast<double>(size);
  }
  f.frame_gap_s = std::max(gap, end - previous);
  f.goodput_ratio = 8 * bytes / (end - half) / static_cast<double>(bits);
  return f;
}

Run Measure(bool video) {
  if (::geteuid() != 0) return {"skipped: needs root", {}};
  ShapedSession s(video, kTimeline[0].bits, kDelayMs);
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
    run.phases.push_back(FiguresOf(probes, frames, starts[i], starts[i + 1], kTimeline[i].bits));
  }
  return run;
}

// Each way's run, measured once for the four phases' figures.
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
  state.counters["goodput_ratio"] = f.goodput_ratio;
  state.counters["drain_s"] = f.drain_s;
  state.counters["frame_gap_s"] = f.frame_gap_s;
  state.counters["lost_probes"] = f.lost;
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("figures=p50_ms,p95_ms,goodput_ratio,drain_s,frame_gap_s,lost_probes");
}

const bool kRegistered = [] {
  for (bool video : {false, true}) {
    for (std::size_t i = 0; i < std::size(kTimeline); ++i) {
      const std::string name =
          std::string("shaped_link/") + (video ? "video/" : "tiles/") + kTimeline[i].name;
      benchmark::RegisterBenchmark(name.c_str(), [video, i](benchmark::State& state) {
        ShapedLinkPhase(state, video, i);
      })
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
