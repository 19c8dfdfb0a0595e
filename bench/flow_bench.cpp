// The flow's settling figures on the link simulator: for each scenario, the settling time
// (until the bottleneck's queueing stays under 200 ms after the scenario's last step) and the
// peak queueing after that step, both as a ratio to the round trip of the link after the step.
// A round trip is the time the flow needs to see any effect of what it sends, so the figures
// read as "round trips to settle" and "round trips of queueing".
//
// Times are virtual (the simulator runs on a fake clock) and reported as manual times, one
// item per iteration. A settling time of zero counts as 1 µs, so that the ratio stays finite.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "agent/internal/session/flow/linksim/link_sim.hpp"

namespace vls::session::linksim {
namespace {

using namespace std::chrono_literals;

double seconds(Duration d) { return std::max(static_cast<double>(d.count()) / 1e9, 1e-6); }

linkState finalLink(const scenario& s) { return s.steps.empty() ? s.start : s.steps.back().link; }

// Each scenario runs once; its figures are then reported as many times as the benchmark loop
// asks (the simulator is deterministic).
const scenarioResult& resultOf(const scenario& s) {
  static std::map<std::string, scenarioResult> results;
  auto it = results.find(s.name);
  if (it == results.end()) it = results.emplace(s.name, run(s)).first;
  return it->second;
}

// Manual-time benchmarks carry this suffix in their names.
const std::string kSuffix = "/manual_time";

void Report(benchmark::State& state, const scenario& s, Duration d, bool baseline) {
  for (auto _ : state) state.SetIterationTime(seconds(d));
  state.SetItemsProcessed(state.iterations());
  if (!baseline) state.SetLabel("baseline=flow/" + s.name + "/round-trip" + kSuffix);
}

void Register() {
  for (const scenario& s : standardScenarios()) {
    const std::string prefix = "flow/" + s.name + "/";
    const linkState link = finalLink(s);
    benchmark::RegisterBenchmark((prefix + "round-trip").c_str(), [s, link](benchmark::State& st) {
      Report(st, s, link.forward + link.back, true);
    })->UseManualTime();
    benchmark::RegisterBenchmark((prefix + "settling").c_str(), [s](benchmark::State& st) {
      Report(st, s, resultOf(s).settling, false);
    })->UseManualTime();
    benchmark::RegisterBenchmark((prefix + "peak-queueing").c_str(), [s](benchmark::State& st) {
      Report(st, s, resultOf(s).peakQueueing, false);
    })->UseManualTime();
  }
}

}  // namespace
}  // namespace vls::session::linksim

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vls::session::linksim::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
