// The agent at rest: the real `vls-agent run`, enrolled and connected to the test gateway on
// loopback with heartbeats every 30 s, watched from outside through /proc over 60 s once its
// first heartbeat has come (so the window holds the heartbeats and pings of a quiet hour's
// minute, not the start-up). Absolute figures, not ratios: the share of one core its threads
// used, its resident memory and thread count at the end of the window, and the wake-ups a second
// (voluntary context switches of all its threads: each is a sleep that something ended).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "agent/cmd/vls-agent/child_process_for_tests.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::testing {
namespace {

constexpr auto kWindow = std::chrono::seconds(60);

// What /proc says of a process at one instant.
struct ProcessSample {
  double cpu_seconds = 0;         // user and system time of all its threads so far
  std::int64_t resident_kib = 0;  // VmRSS
  std::int64_t threads = 0;
  std::int64_t voluntary_switches = 0;  // summed over the threads alive now
};

// The value after "key:" in a /proc status file, 0 when absent.
std::int64_t StatusField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return 0;
}

ProcessSample Sample(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcessSample s;
  // Fields 14 and 15 of stat, counted after the command's closing parenthesis.
  const std::string stat = core::testing::ReadText(dir + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  s.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  s.resident_kib = StatusField(dir + "/status", "VmRSS");
  s.threads = StatusField(dir + "/status", "Threads");
  if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
    while (dirent* e = ::readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      s.voluntary_switches +=
          StatusField(dir + "/task/" + e->d_name + "/status", "voluntary_ctxt_switches");
    }
    ::closedir(tasks);
  }
  return s;
}

void IdleService(benchmark::State& state) {
  platform::TempDirForTests dir;
  const std::filesystem::path root = dir.path() / "root";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(dir.path() / "ProgramData");
  base::ScopedEnv platform_root("VLS_PLATFORM_ROOT", root.string());
  base::ScopedEnv program_data("ProgramData", (dir.path() / "ProgramData").string());

  core::testing::TestGateway gateway(dir.path(),
                                     R"({"enroll": {"default": {"tokens": ["T-1"]}},
                                         "connect": {"default": {"heartbeat_interval_seconds": 30}}})");
  if (!gateway.Started()) return state.SkipWithError(gateway.Errors().c_str());
  std::ofstream(dir.path() / "token.txt") << "T-1\n";
  ChildProcessForTests agent({AgentPath().string(), "run", "--data-dir",
                              (dir.path() / "data").string(), "--server-url",
                              gateway.Info("server_url"), "--server-ca", gateway.Info("ca_file"),
                              "--enrollment-token-file", (dir.path() / "token.txt").string()},
                             dir.path() / "agent-out.txt", dir.path() / "agent-err.txt");
  if (!agent.Started()) return state.SkipWithError("the agent did not start");
  const auto pid = static_cast<pid_t>(agent.Id());

  // Enrolled, connected, and past the start-up: the first heartbeat (at most 30 s + 10 %).
  if (gateway.Wait("heartbeat", 1, 0, 120).empty()) {
    agent.Kill();
    agent.Wait();
    return state.SkipWithError("no heartbeat came");
  }
  ProcessSample before, after;
  for (auto _ : state) {
    before = Sample(pid);
    std::this_thread::sleep_for(kWindow);
    after = Sample(pid);
  }
  const double seconds = std::chrono::duration<double>(kWindow).count();
  state.counters["cpu_percent"] = 100 * (after.cpu_seconds - before.cpu_seconds) / seconds;
  state.counters["resident_mib"] = static_cast<double>(after.resident_kib) / 1024;
  state.counters["thread_count"] = static_cast<double>(after.threads);
  state.counters["wakeups_per_second"] =
      static_cast<double>(after.voluntary_switches - before.voluntary_switches) / seconds;
  state.counters["heartbeats"] = static_cast<double>(gateway.Records("heartbeat").size());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("figures=cpu_percent,resident_mib,thread_count,wakeups_per_second");

  if (!agent.Interrupt()) agent.Kill();
  agent.Wait();
}
BENCHMARK(IdleService)
    ->Name("idle_service/run_60s")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vls::testing

BENCHMARK_MAIN();
