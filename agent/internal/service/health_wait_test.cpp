/*
 * Checks the health rules at their exact limits with fixed times, then sessionActive against real
 * files in a temporary folder, and last how a HealthWindow relates to its caller's deadline and
 * cancellation. healthyAfter takes `now` as an argument and so needs no clock; sessionActive reads
 * the system clock, so its cases keep a margin around the limit.
 */
#include "agent/internal/service/health_wait.hpp"

#include <gtest/gtest.h>

#include "agent/internal/config/load.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::service {
namespace {

using namespace std::chrono_literals;

TEST(HealthyAfter, TheRecordMustBeConnectedWithTheIdentityAndVersionSinceTheStart) {
  const base::Time start = base::Time::FromCivil({2026, 12, 14, 10, 0, 0, 0});
  const base::Time now = start.Add(20s);
  // Builds a healthy record, updated at 10:00:10 and connected at 10:00:05 for a start at 10:00:00
  // and a reading at 10:00:20, then lets the case alter it. A refusal therefore comes from what
  // the case changed.
  auto record = [&](auto change) {
    config::Health h;
    h.status = "connected";
    h.agent_id = "agent-1";
    h.version = "0.3.22";
    h.updated_at = start.Add(10s);
    h.connected_at = start.Add(5s);
    change(h);
    return h;
  };
  struct Case {
    const char* name;
    config::Health health;
    const char* version;  // the version waited for ("": any valid one)
    bool healthy;
  };
  const Case cases[] = {
      {"Connected", record([](auto&) {}), "0.3.22", true},
      {"AnyValidVersion", record([](auto&) {}), "", true},
      {"AnyVersionMustStillBeOne", record([](auto& h) { h.version = "dev"; }), "", false},
      {"Connecting", record([](auto& h) { h.status = "connecting"; }), "0.3.22", false},
      {"OtherIdentity", record([](auto& h) { h.agent_id = "agent-2"; }), "0.3.22", false},
      {"OtherVersion", record([](auto& h) { h.version = "0.3.21"; }), "0.3.22", false},
      {"UpdatedBeforeTheStart", record([&](auto& h) { h.updated_at = start.Add(-1ns); }), "0.3.22",
       false},
      {"UpdatedAtTheStart", record([&](auto& h) {
         // Both dates equal the start, which shows that neither comparison is strict.
         h.updated_at = start;
         h.connected_at = start;
       }),
       "0.3.22", true},
      {"ConnectedBeforeTheStart", record([&](auto& h) { h.connected_at = start.Add(-1s); }),
       "0.3.22", false},
      {"NeverConnected", record([](auto& h) { h.connected_at.reset(); }), "0.3.22", false},
      {"FiveSecondsAhead", record([&](auto& h) { h.updated_at = now.Add(5s); }), "0.3.22", true},
      {"SixSecondsAhead", record([&](auto& h) { h.updated_at = now.Add(6s); }), "0.3.22", false},
      {"JustUnderThirtySecondsOld", record([&](auto& h) {
         h.updated_at = now.Add(-30s + 1ns);
         h.connected_at = start;
       }),
       "0.3.22", false},  // before the start anyway: see the next case for age alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(healthyAfter(c.health, "agent-1", c.version, start, now), c.healthy);
  }

  // Age alone: a start long ago, a record 29 s and 30 s old.
  const base::Time early = start.Add(-1h);
  // With the start moved back to 09:00:00, updates at 09:59:51 and 09:59:50 both come after it, so
  // only the age decides: 29 s is under kHealthFresh, 30 s is not.
  config::Health fresh = record([&](auto& h) { h.updated_at = now.Add(-29s); });
  config::Health stale = record([&](auto& h) { h.updated_at = now.Add(-30s); });
  EXPECT_TRUE(healthyAfter(fresh, "agent-1", "0.3.22", early, now));
  EXPECT_FALSE(healthyAfter(stale, "agent-1", "0.3.22", early, now));
}

TEST(SessionActive, OnlyAFreshRecordWithSessionsBlocks) {
  platform::TempDirForTests dir;
  config::Paths paths = config::NewPaths(dir.path());
  // Must run before the loop, which writes the file.
  EXPECT_FALSE(sessionActive(paths));  // no file
  const base::Time now = base::SystemClock().Now();
  struct Case {
    int sessions;
    base::Duration age;
    bool active;
  };
  // A 10 s old record leaves 20 s for the test to run before it turns stale, and 31 s is already
  // past the limit. The last case is fresh but has no session.
  for (const Case& c : {Case{1, 10s, true}, Case{1, 31s, false}, Case{0, 1s, false}}) {
    config::Health h;
    h.status = "connected";
    h.active_sessions = c.sessions;
    h.updated_at = now.Add(-c.age);
    // SaveHealth returns an error, so false means the file was written.
    ASSERT_FALSE(config::SaveHealth(paths, h));
    EXPECT_EQ(sessionActive(paths), c.active) << c.sessions << " " << c.age.count();
  }
}

TEST(HealthWindow, GetsTheWholeBudgetFromItsMakingAndEndsWithTheCallersCancel) {
  // A caller whose own deadline has already passed: the window still has its budget.
  auto [expired, cancel_expired] = base::WithTimeout(base::Background(), -1s);
  {
    // The caller has ended by its deadline, not by a cancel, so the hook must leave the window
    // open.
    HealthWindow window(expired, 1h);
    EXPECT_FALSE(window.context().Err());
  }
  cancel_expired();

  auto [caller, cancel] = base::WithCancel(base::Background());
  HealthWindow window(caller, 1h);
  EXPECT_FALSE(window.context().Err());
  cancel();
  // Waiting first makes the check independent of when the hook runs. The one-hour budget is far
  // away, so the end seen here is the caller's cancellation.
  window.context().Done().Wait();
  EXPECT_TRUE(base::Is(window.context().Err(), base::ErrCanceled));
}

}  // namespace
}  // namespace vls::service
