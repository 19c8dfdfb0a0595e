/*
 * Drives Handler::Execute with fake runners and a sink that records what is reported. Controls are
 * queued before the call, so Execute takes them in order and returns on the test's own thread;
 * only the stop-wait test gives it a second thread, because it must move a fake clock while
 * Execute blocks. The plain fields of FakeRunner decide how Run ends and have no lock, so they are
 * set before Execute starts Run on its thread.
 */
#include "agent/internal/service/handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/sync.hpp"

namespace vls::service {
namespace {

using namespace std::chrono_literals;
using platform::ServiceChangeRequest;
using platform::ServiceControl;
using platform::ServiceState;
using platform::ServiceStatus;

// Keeps each report in order under a lock; reports() hands out a copy, so a test can index it
// without holding that lock.
class RecordingSink final : public platform::ServiceStatusSink {
 public:
  void Report(const ServiceStatus& status) override {
    std::lock_guard lock(mu_);
    reports_.push_back(status);
  }
  std::vector<ServiceStatus> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ServiceStatus> reports_;
};

// Run waits for its context, then returns `on_stop`; with `hang`, it waits for `release`
// instead, ignoring its context. With `end_by_itself` it returns `on_stop` at once.
class FakeRunner : public Runner {
 public:
  base::Error Run(const base::Context& ctx) override {
    if (end_by_itself) return on_stop;
    if (hang) {
      release.Wait();
      // This error arrives after Execute has given up, so the exit code 0 expected by the
      // stop-wait test also shows that a late failure does not count.
      return base::New("trop tard");
    }
    ctx.Done().Wait();
    return on_stop;
  }
  void Wake() override { wakes++; }

  base::Error on_stop;
  bool hang = false;
  bool end_by_itself = false;
  base::Event release;
  std::atomic<int> wakes{0};
};

// Adds the second interface to the fake. Handler's constructor takes a plain Runner in both cases,
// so this class and FakeRunner cover a runner with and without SessionNotifier.
class NotifiedRunner final : public FakeRunner, public SessionNotifier {
 public:
  void SessionChanged() override { changes++; }
  std::atomic<int> changes{0};
};

ServiceChangeRequest Request(uint32_t control, uint32_t event_type = 0) {
  ServiceChangeRequest r;
  r.control = control;
  r.event_type = event_type;
  return r;
}

TEST(HandlerTest, ReportsItsStatesAndHandsControlsToTheRunner) {
  auto runner = std::make_shared<NotifiedRunner>();
  Handler handler(runner);
  base::Queue<ServiceChangeRequest> requests(16);
  // Of the two power events only the resume may wake the runner, hence the single wake expected
  // below.
  requests.TrySend(Request(ServiceControl::kPowerEvent, platform::kPowerBroadcastSuspend));
  requests.TrySend(Request(ServiceControl::kPowerEvent, platform::kPowerBroadcastResumeAutomatic));
  requests.TrySend(Request(ServiceControl::kSessionChange, platform::kWtsSessionLogon));
  requests.TrySend(Request(ServiceControl::kInterrogate));
  // Stop comes last: this runner returns only once its context is cancelled, so without it Execute
  // would not return.
  requests.TrySend(Request(ServiceControl::kStop));
  RecordingSink sink;

  auto exit = handler.Execute({"VelistoAgent"}, requests, sink);

  EXPECT_FALSE(exit.service_specific);
  EXPECT_EQ(exit.exit_code, 0u);
  EXPECT_FALSE(handler.Abandoned());
  EXPECT_EQ(runner->wakes, 1);
  EXPECT_EQ(runner->changes, 1);
  auto reports = sink.reports();
  // Stopped is not among the four, since the dispatcher reports it after Execute has returned.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].state, ServiceState::kStartPending);
  EXPECT_EQ(reports[1].state, ServiceState::kRunning);
  // Stop 0x01, Shutdown 0x04, power events 0x40 and session changes 0x80 add up to 0xC5.
  EXPECT_EQ(reports[1].accepted_controls, 0xC5u);
  EXPECT_EQ(reports[2], reports[1]);  // the answer to Interrogate
  EXPECT_EQ(reports[3].state, ServiceState::kStopPending);
}

TEST(HandlerTest, SessionChangeIsIgnoredByARunnerWithoutNotifier) {
  auto runner = std::make_shared<FakeRunner>();
  Handler handler(runner);
  base::Queue<ServiceChangeRequest> requests(16);
  requests.TrySend(Request(ServiceControl::kSessionChange, platform::kWtsSessionLock));
  // Ends the run with Shutdown rather than Stop, so the other stopping control is exercised too.
  requests.TrySend(Request(ServiceControl::kShutdown));
  RecordingSink sink;
  EXPECT_EQ(handler.Execute({}, requests, sink).exit_code, 0u);
  EXPECT_EQ(runner->wakes, 0);
}

TEST(HandlerTest, ExitCodeFollowsTheErrorOfRun) {
  struct Case {
    const char* name;
    bool end_by_itself;
    bool fails;
    uint32_t exit_code;
  };
  for (const Case& c :
       {Case{"stop, no error", false, false, 0}, Case{"stop, error", false, true, 1},
        Case{"by itself, no error", true, false, 0}, Case{"by itself, error", true, true, 1}}) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeRunner>();
    runner->end_by_itself = c.end_by_itself;
    if (c.fails) runner->on_stop = base::New("configuration absente");
    Handler handler(runner);
    base::Queue<ServiceChangeRequest> requests(16);
    // With a runner that ends by itself the queue stays empty, so Execute can return only because
    // Run did.
    if (!c.end_by_itself) requests.TrySend(Request(ServiceControl::kStop));
    RecordingSink sink;
    auto exit = handler.Execute({}, requests, sink);
    EXPECT_EQ(exit.exit_code, c.exit_code);
    EXPECT_FALSE(exit.service_specific);
    EXPECT_EQ(sink.reports().back().state, ServiceState::kStopPending);
  }
}

TEST(HandlerTest, RunThatOutlivesTheStopWaitIsAbandonedWithExitCodeZero) {
  base::FakeClock clock(base::Time::Unix(1700000000));
  auto runner = std::make_shared<FakeRunner>();
  runner->hang = true;
  auto handler = std::make_unique<Handler>(runner, clock);
  base::Queue<ServiceChangeRequest> requests(16);
  requests.TrySend(Request(ServiceControl::kStop));
  RecordingSink sink;

  std::optional<platform::ServiceHandler::Exit> exit;
  std::thread execute([&] { exit = handler->Execute({}, requests, sink); });
  // Execute must have armed its 20 s timer before the clock moves; time advanced earlier would not
  // count towards the wait. After 19 s nothing is abandoned, and one more second reaches kStopWait
  // exactly.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(19s);
  EXPECT_FALSE(handler->Abandoned());
  clock.Advance(1s);
  execute.join();

  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->exit_code, 0u);
  EXPECT_TRUE(handler->Abandoned());
  // The abandoned thread still owns the runner, even once the handler and its owner are gone,
  // and lets it go when Run finally returns.
  handler.reset();
  // The weak pointer watches the runner without owning it. Close goes through `runner`, so it must
  // precede the reset; after that only Run's thread can still hold the object.
  std::weak_ptr<FakeRunner> weak = runner;
  runner->release.Close();
  runner.reset();
  (void)base::testing::Eventually([&] { return weak.expired(); }, {.limit = 1s, .every = 1ms});
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vls::service
