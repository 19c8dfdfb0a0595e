// The flow's figures on the link simulator. For each scenario and each of its phases (from the
// start or a step to the next step or the end): the p95 frame latency from capture to the
// viewer, the settling time (until no frame is later than the round trip + 100 ms for 2 s) and
// the longest wait at the bottleneck, each as a ratio to the phase's round trip, the time the
// flow needs to see any effect of what it sends; the p95 latency also carries the phase's
// goodput over its capacity as the counter goodput_ratio.
//
// Times are virtual (the simulator runs on a fake clock) and reported as manual times, one
// item per iteration; a time of zero counts as 1 µs, so that the ratio stays finite.
// `flow_bench --table` prints every figure of every phase as a table instead, and runs nothing
// else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent/internal/session/flow/linksim/figures.hpp"
#include "agent/internal/session/flow/linksim/link_sim.hpp"

namespace vls::session::linksim {
namespace {

using namespace std::chrono_literals;

double seconds(Duration d) { return std::max(static_cast<double>(d.count()) / 1e9, 1e-6); }

std::vector<scenario> allScenarios() {
  std::vector<scenario> all = standardScenarios();
  for (scenario& s : capacityScenarios()) all.push_back(std::move(s));
  return all;
}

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

void Report(benchmark::State& state, Duration d, const std::string& baseline) {
  for (auto _ : state) state.SetIterationTime(seconds(d));
  state.SetItemsProcessed(state.iterations());
  if (!baseline.empty()) state.SetLabel("baseline=" + baseline + kSuffix);
}

void Register() {
  for (const scenario& s : allScenarios()) {
    const std::size_t phases = s.steps.size() + 1;
    for (std::size_t i = 0; i < phases; ++i) {
      const std::string prefix = "flow/" + s.name + "/" + std::to_string(i) + "/";
      const std::string rtt = prefix + "round-trip";
      auto phase = [s, i]() -> const phaseFigures& { return resultOf(s).phases.at(i); };
      benchmark::RegisterBenchmark(rtt.c_str(), [phase](benchmark::State& st) {
        Report(st, phase().roundTrip, "");
      })->UseManualTime();
      benchmark::RegisterBenchmark((prefix + "latency-p95").c_str(),
                                   [phase, rtt](benchmark::State& st) {
                                     const phaseFigures& p = phase();
                                     Report(st, p.latency.p95, rtt);
                                     st.counters["goodput_ratio"] = p.goodput / p.capacity;
                                   })
          ->UseManualTime();
      benchmark::RegisterBenchmark((prefix + "settling").c_str(),
                                   [phase, rtt](benchmark::State& st) {
                                     Report(st, phase().settling, rtt);
                                   })
          ->UseManualTime();
      benchmark::RegisterBenchmark((prefix + "peak-queueing").c_str(),
                                   [phase, rtt](benchmark::State& st) {
                                     Report(st, phase().queueing.max, rtt);
                                   })
          ->UseManualTime();
    }
  }
}

void PrintTable() {
  bool header = true;
  for (const scenario& s : allScenarios()) {
    std::fputs(figuresTable(s, resultOf(s), header).c_str(), stdout);
    header = false;
  }
}

}  // namespace
}  // namespace vls::session::linksim

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      vls::session::linksim::PrintTable();
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  vls::session::linksim::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
