// The delay rules of the reconnect loop, on a fake clock and a scripted random source.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/core/agent/grant.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/neighbours/backoff.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// The scripted random source takes plain integers, so a delay is given as its tick count. The cast
// expects a duration that is not negative.
constexpr uint64_t Ns(base::Duration d) { return static_cast<uint64_t>(d.count()); }

// next() draws below a ceiling and then moves on to the next attempt, so ten calls on one object
// walk through the whole series. 256 s would double to 512 s, which the maximum cuts to 300 s.
TEST(BackoffTest, CeilingsDoubleFromTwoSecondsUpToFiveMinutes) {
  backoff b{2s, 300s};
  base::FakeRandom random;
  // A scripted value equal to the ceiling comes back unchanged: the draw includes its ceiling.
  std::vector<base::Duration> ceilings = {2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
  for (base::Duration ceiling : ceilings) {
    random.SetValues({Ns(ceiling)});
    EXPECT_EQ(b.next(random), ceiling);
  }
  // Beyond the twentieth attempt the shift is not computed any more; the maximum stays.
  b.attempt = 63;
  random.SetValues({Ns(300s)});
  EXPECT_EQ(b.next(random), 300s);
  // One past the ceiling wraps round to 0, which shows that the ceiling itself is the last value
  // of the range.
  random.SetValues({Ns(300s) + 1});
  EXPECT_EQ(b.next(random), 0s);  // the draw is in [0, 300 s]
}

// Runs reconnectWait once per case with scripted draws. The ceiling follows from the attempt: 2 s
// at 0, 8 s at 2, 16 s at 3, 256 s at 7. A draw must fit under it to come back unchanged, so 200 s
// after a connection of 59 s also proves that the attempts were not reset.
TEST(ReconnectWaitTest, DelayRules) {
  struct Case {
    const char* name;
    int attempt;
    base::Duration lasted;
    std::vector<uint64_t> draws;
    base::Error err;
    bool grant;
    base::Duration want;
    bool grant_asked;
  };
  base::Error plain = base::New("dial tcp: connection refused");
  // For 4409 a drawn delay below 300 s is replaced by 300 s plus a second draw: 5 s drawn, then 59
  // s, gives 359 s. A drawn 300 s stays and needs no second value. The grant is asked about the
  // first draw, so with 1 s drawn it is not asked, although the wait ends up at 300 s.
  const std::vector<Case> cases = {
      {"first delay", 0, 1s, {Ns(1500ms)}, plain, false, 1500ms, false},
      {"a long connection resets the attempts", 7, 60s, {Ns(2s)}, plain, false, 2s, false},
      {"a short one does not", 7, 59s, {Ns(200s)}, plain, false, 200s, true},
      {"network grant shortens", 3, 0s, {Ns(9s)}, plain, true, 2s, true},
      {"network grant leaves 2 s alone", 3, 0s, {Ns(2s)}, plain, true, 2s, false},
      {"no grant", 3, 0s, {Ns(9s)}, plain, false, 9s, true},
      {"4409 below 300 s",
       2,
       0s,
       {Ns(5s), Ns(59s)},
       NewCloseError(4409, "conflit"),
       false,
       359s,
       true},
      {"4409 at 300 s stays", 12, 0s, {Ns(300s)}, NewCloseError(4409, ""), false, 300s, true},
      {"4409 through wrapping",
       0,
       0s,
       {Ns(1s), Ns(0s)},
       base::Errorf("lecture: {}", NewCloseError(4409, "")),
       false,
       300s,
       false},
      {"4426 waits 6 h even with a grant",
       0,
       0s,
       {Ns(1s)},
       NewCloseError(4426, "mise à jour"),
       true,
       6h,
       false},
      {"another close code", 2, 0s, {Ns(3s)}, NewCloseError(4000, ""), false, 3s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backoff b{kReconnectMin, kReconnectMax, c.attempt};
    base::FakeRandom random(c.draws);
    bool asked = false;
    // The callback records that it was called. Looking up a grant is worth it only when the drawn
    // delay is above the 2 s it could shorten it to.
    base::Duration got = reconnectWait(b, random, c.err, c.lasted, [&] {
      asked = true;
      return c.grant;
    });
    EXPECT_EQ(got, c.want);
    // Cases with a grant are judged by their delay alone; the call is checked only where no grant
    // is given.
    if (!c.grant) {
      EXPECT_EQ(asked, c.grant_asked);
    }
  }
}

// The code is taken from the error value, not from its text: a plain error reading "websocket:
// close 4403" does not match, and an empty error matches no code.
TEST(IsCloseTest, MatchesTheCodeThroughWrappingOnly) {
  EXPECT_TRUE(isClose(base::Errorf("x: {}", NewCloseError(4403, "révoqué")), 4403));
  EXPECT_FALSE(isClose(NewCloseError(4403, ""), 4409));
  EXPECT_FALSE(isClose(base::Error(), 4403));
  EXPECT_FALSE(isClose(base::New("websocket: close 4403"), 4403));
  EXPECT_EQ(NewCloseError(1000, "arrêt de l'agent").message(),
            "websocket: close 1000 (arrêt de l'agent)");
}

// An agent on a fake clock set to 2026-01-01 00:00:00 UTC, the date the grant test counts from.
// The clock and the random source are declared before the agent so that they outlive it; the agent
// uses them by reference, which is why tests can script draws after it is built.
class AgentClockTest : public ::testing::Test {
 protected:
  AgentClockTest()
      : clock_(base::Time::Unix(1767225600)),
        agent_(config::NewPaths(dir_.path()), false, logging::Logger(), nullptr, clock_, random_) {}

  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  base::FakeRandom random_;
  Agent agent_;
};

TEST_F(AgentClockTest, SleepLastsItsDurationOrEndsWithTheContext) {
  // -1 stands for "not finished", so a sleep that did not return cannot be mistaken for either
  // answer.
  std::atomic<int> result{-1};
  std::thread t([&] { result = agent_.sleep(base::Background(), 10s) ? 1 : 0; });
  // The timer must exist before the clock moves, or the 10 s would start after the step and join()
  // would hang.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(10s);
  t.join();
  EXPECT_EQ(result, 1);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The thread gets its own copy of the context. The clock is not moved in this part, so only the
  // cancellation can end the six hours.
  std::thread u([&, ctx = ctx] { result = agent_.sleep(ctx, 6h) ? 1 : 0; });
  ASSERT_TRUE(clock_.WaitForTimers(1));
  cancel();
  u.join();
  EXPECT_EQ(result, 0);
}

TEST_F(AgentClockTest, WakeCutsASixHourWaitToItsJitterAndASecondWakeStaysPending) {
  // The length of the jitter that the first wake will draw.
  random_.SetValues({Ns(3s)});
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_TRUE(agent_.sleep(base::Background(), 6h));
    done = true;
  });
  // Makes sure that the sleep has begun, so the wake interrupts it instead of being found already
  // raised.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  agent_.Wake();
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the 6 h timer and the jitter
  agent_.Wake();                         // during the jitter: does not shorten it
  // Stops one millisecond short of the jitter: had the second wake cut it, the sleep could already
  // be over here.
  clock_.Advance(2999ms);
  EXPECT_FALSE(done);
  clock_.Advance(1ms);
  t.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(agent_.wake.IsRaised());  // left for the next wait

  // That pending wake makes the next wait last only its jitter.
  random_.SetValues({Ns(1s)});
  std::thread u([&] { EXPECT_TRUE(agent_.sleep(base::Background(), 6h)); });
  // The pending wake is taken at once, so the long timer and the jitter are both set without
  // another Wake().
  ASSERT_TRUE(clock_.WaitForTimers(2));
  clock_.Advance(1s);
  u.join();
  // The wait used up the wake, so a further wait would last its full time.
  EXPECT_FALSE(agent_.wake.IsRaised());
}

// The wake is a flag and not a counter: two calls with nobody waiting leave one wake to take.
TEST_F(AgentClockTest, WakesWhileConnectedMergeIntoOne) {
  agent_.Wake();
  agent_.Wake();
  EXPECT_TRUE(agent_.wake.TryTake());
  EXPECT_FALSE(agent_.wake.TryTake());
}

TEST_F(AgentClockTest, GrantIsValidOnlyWhenSmallDecodableAndNotExpired) {
  config::Paths paths = config::NewPaths(dir_.path());
  std::filesystem::create_directories(paths.StateDir);
  auto write = [&](const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // loadGrant reads it. The file is emptied at each write.
    std::ofstream(paths.StateDir / kGrantFileName) << text;
  };
  // No file has been written yet, and that simply counts as no grant.
  EXPECT_FALSE(loadGrant(paths, clock_));
  write(R"({"kind":"network","expires":"2026-01-01T00:10:00Z","session_id":"s1"})");
  auto grant = loadGrant(paths, clock_);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->kind, "network");
  EXPECT_EQ(grant->session_id, "s1");
  // 600 s after the start is exactly the expiry time, 00:10:00.
  clock_.Set(base::Time::Unix(1767225600 + 600));
  EXPECT_FALSE(loadGrant(paths, clock_));  // expires now: no longer in the future
  // Puts the clock back so that the next refusal cannot come from the expiry.
  clock_.Set(base::Time::Unix(1767225600));
  // Well-formed and still valid in time, but the padding alone takes 4096 bytes, so only the size
  // can be the reason for the refusal.
  write("{\"kind\":\"network\",\"expires\":\"2026-01-01T00:10:00Z\",\"pad\":\"" +
        std::string(4096, 'x') + "\"}");
  EXPECT_FALSE(loadGrant(paths, clock_));
  write("pas du json");
  EXPECT_FALSE(loadGrant(paths, clock_));
}

}  // namespace
}  // namespace vls::core
