// Waiting in tests for something another thread or process does: a condition polled with a
// limit of real time. Header-only, for the *_test.cpp files of every package.
//
// The limit is a safety net, so that a broken component fails its test instead of hanging it;
// no test measures a duration with it. Timers of the code under test go through a FakeClock
// (base/clock.hpp), never through these waits.
//
//   ASSERT_TRUE(Eventually([&] { return runner.count() == 2; }));
//   ASSERT_TRUE(Eventually([&] { return !gateway.Records("hello").empty(); }, kAcrossProcesses));
#pragma once

#include <chrono>
#include <thread>

namespace vls::base::testing {

// How long Eventually keeps trying, and how long it sleeps between two tries.
struct Patience {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds every;
};

// For what threads of the test's own process do: 10 s, tried every 5 ms.
inline constexpr Patience kInProcess{std::chrono::seconds(10), std::chrono::milliseconds(5)};
// For what child processes and test peers do (a try may be a request to a peer): 60 s, tried
// every 20 ms.
inline constexpr Patience kAcrossProcesses{std::chrono::seconds(60), std::chrono::milliseconds(20)};

// Calls `ready` until it returns true, for at most `patience.limit` of real time; true when it
// did. `ready` is called once more at the limit, so a condition that holds by then counts.
template <typename Ready>
[[nodiscard]] bool Eventually(Ready&& ready, Patience patience = kInProcess) {
  const auto until = std::chrono::steady_clock::now() + patience.limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(patience.every);
  }
  return ready();
}

}  // namespace vls::base::testing
