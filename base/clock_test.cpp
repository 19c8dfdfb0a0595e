#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::base {
namespace {

const Time kStart = Time::Unix(1'700'000'000);

TEST(FakeClock, TimeMovesOnlyWhenTheTestMovesIt) {
  FakeClock clock(kStart);
  EXPECT_TRUE(clock.Now().Equal(kStart));
  Duration mark = clock.Monotonic();

  clock.Advance(90s);
  EXPECT_TRUE(clock.Now().Equal(kStart.Add(90s)));
  EXPECT_EQ(clock.Since(mark), 90s);

  // Setting the wall clock is a change of the machine's clock: spans are not affected.
  clock.Set(kStart.Add(-24h));
  EXPECT_TRUE(clock.Now().Equal(kStart.Add(-24h)));
  EXPECT_EQ(clock.Since(mark), 90s);
  clock.Advance(10s);
  EXPECT_TRUE(clock.Now().Equal(kStart.Add(-24h + 10s)));
  EXPECT_EQ(clock.Since(mark), 100s);

  clock.Advance(-5s);  // never backwards
  EXPECT_EQ(clock.Since(mark), 100s);
}

TEST(FakeClock, AdvanceFiresInDueOrderAtTheirDueTime) {
  FakeClock clock(kStart);
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&, name] { fired.push_back(name + "@" + FormatDuration(clock.Now().Sub(kStart))); };
  };
  // Due order, then arming order for the same instant.
  StopFunc s1 = clock.AfterFunc(3s, record("c"));
  StopFunc s2 = clock.AfterFunc(1s, record("a"));
  StopFunc s3 = clock.AfterFunc(2s, record("b1"));
  StopFunc s4 = clock.AfterFunc(2s, record("b2"));
  StopFunc s5 = clock.AfterFunc(10s, record("late"));
  EXPECT_EQ(clock.PendingTimers(), 5u);

  clock.Advance(5s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@1s", "b1@2s", "b2@2s", "c@3s"}));
  EXPECT_TRUE(clock.Now().Equal(kStart.Add(5s)));
  EXPECT_EQ(clock.PendingTimers(), 1u);
  EXPECT_FALSE(s2());  // already ran
  EXPECT_TRUE(s5());   // prevented
  clock.Advance(1h);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClock, WorkArmedByAnAfterFuncWithinTheSpanFiresInTheSameAdvance) {
  FakeClock clock(kStart);
  std::vector<Duration> at;
  StopFunc second;
  StopFunc first = clock.AfterFunc(1s, [&] {
    at.push_back(clock.Now().Sub(kStart));
    second = clock.AfterFunc(2s, [&] { at.push_back(clock.Now().Sub(kStart)); });
  });
  clock.Advance(3s);
  EXPECT_EQ(at, (std::vector<Duration>{1s, 3s}));
}

TEST(FakeClock, AfterFuncWithNoDelayRunsAtOnceOnTheCallingThread) {
  FakeClock clock(kStart);
  std::thread::id runner;
  StopFunc stop = clock.AfterFunc(0s, [&] { runner = std::this_thread::get_id(); });
  EXPECT_EQ(runner, std::this_thread::get_id());
  EXPECT_FALSE(stop());
}

TEST(Timer, FiresStopsAndResetsOnAFakeClock) {
  FakeClock clock(kStart);
  Timer timer = clock.NewTimer(10s);
  EXPECT_FALSE(timer.Fired());
  clock.Advance(9s);
  EXPECT_FALSE(timer.Fired());
  clock.Advance(1s);
  EXPECT_TRUE(timer.Fired());
  EXPECT_EQ(Select({&timer}), 0);
  EXPECT_TRUE(timer.Fired());  // waiting consumed nothing

  EXPECT_FALSE(timer.Stop());  // had fired already; clears the fired state
  EXPECT_FALSE(timer.Fired());

  EXPECT_FALSE(timer.Reset(5s));
  EXPECT_TRUE(timer.Reset(8s));  // still armed: moved to 8 s from now
  clock.Advance(5s);
  EXPECT_FALSE(timer.Fired());
  clock.Advance(3s);
  EXPECT_TRUE(timer.Fired());

  timer.Reset(1s);
  EXPECT_TRUE(timer.Stop());  // prevented the firing
  clock.Advance(1h);
  EXPECT_FALSE(timer.Fired());
  EXPECT_EQ(clock.PendingTimers(), 0u);

  EXPECT_FALSE(timer.Reset(0s));  // no delay: fired at once
  EXPECT_TRUE(timer.Fired());
  Timer now = clock.NewTimer(-1s);
  EXPECT_TRUE(now.Fired());
}

TEST(Timer, DestroyingOrReplacingATimerDisarmsIt) {
  FakeClock clock(kStart);
  std::optional<Timer> timer(clock.NewTimer(1min));
  EXPECT_EQ(clock.PendingTimers(), 1u);
  timer.reset();
  EXPECT_EQ(clock.PendingTimers(), 0u);

  Timer a = clock.NewTimer(1min);
  a = clock.NewTimer(2min);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  Timer moved = std::move(a);
  clock.Advance(2min);
  EXPECT_TRUE(moved.Fired());
}

TEST(Timer, MayOutliveItsFakeClock) {
  std::optional<FakeClock> clock(std::in_place, kStart);
  Timer timer = clock->NewTimer(1s);
  auto [ctx, cancel] = WithTimeout(Background(), 1s, *clock);
  clock.reset();
  EXPECT_FALSE(timer.Fired());  // and never will
  timer.Stop();
  EXPECT_FALSE(timer.Reset(5s));
  EXPECT_FALSE(timer.Fired());
  cancel();
  EXPECT_EQ(ctx.Err(), ErrCanceled);
}

TEST(FakeClock, TestsSeeALoopArmItsTimerThenMoveTimePastIt) {
  // A loop that does something every 60 s, stepped without any real sleeping.
  FakeClock clock(kStart);
  auto [ctx, cancel] = WithCancel(Background());
  Queue<Time> ticks(8);
  std::thread loop([&, ctx = ctx] {
    while (!Sleep(ctx, clock, 60s)) ticks.TrySend(clock.Now());
  });
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(59s);
    EXPECT_EQ(ticks.Size(), 0u);
    EXPECT_EQ(clock.PendingTimers(), 1u);  // still waiting
    clock.Advance(1s);
    Result<Time> tick = ticks.Receive(ctx);
    ASSERT_TRUE(tick);
    EXPECT_TRUE(tick->Equal(kStart.Add(i * 60s)));
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  loop.join();
  EXPECT_EQ(clock.PendingTimers(), 0u);  // the sleep's timer was stopped on its way out
}

TEST(Sleep, EndsWithTheContextsErrorWhenCutShort) {
  FakeClock clock(kStart);
  auto [ctx, cancel] = WithCancel(Background());
  Error slept;
  std::thread sleeper([&, ctx = ctx] { slept = Sleep(ctx, clock, 1h); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  sleeper.join();
  EXPECT_EQ(slept, ErrCanceled);

  // Already done: the error at once, whatever the span.
  EXPECT_EQ(Sleep(ctx, clock, 0s), ErrCanceled);
  EXPECT_FALSE(Sleep(Background(), clock, 0s));

  auto [timed, cancelTimed] = WithTimeout(Background(), 10s, clock);
  std::thread deadlined([&, timed = timed] { slept = Sleep(timed, clock, 1h); });
  ASSERT_TRUE(clock.WaitForTimers(2));  // the deadline and the sleep
  clock.Advance(10s);
  deadlined.join();
  EXPECT_EQ(slept, ErrDeadlineExceeded);
  cancelTimed();
}

TEST(FakeClock, WaitForTimersGivesUpAfterItsLimit) {
  FakeClock clock(kStart);
  EXPECT_FALSE(clock.WaitForTimers(1, 5ms));
  Timer t = clock.NewTimer(1s);
  EXPECT_TRUE(clock.WaitForTimers(1, 5ms));
}

TEST(FakeClock, WaitForTimerDueWithinTellsTheShortWaitFromTheLongOne) {
  FakeClock clock(kStart);
  EXPECT_FALSE(clock.WaitForTimerDueWithin(3s, 5ms));
  StopFunc limit = clock.AfterFunc(900s, [] {});
  EXPECT_FALSE(clock.WaitForTimerDueWithin(3s, 5ms)) << "the long wait is not the one meant";
  Timer poll = clock.NewTimer(3s);
  EXPECT_TRUE(clock.WaitForTimerDueWithin(3s, 5ms));
  poll.Stop();
  // Time moved on: the long wait comes within the span.
  clock.Advance(897s);
  EXPECT_TRUE(clock.WaitForTimerDueWithin(3s, 5ms));
  limit();
}

TEST(FakeClock, WaitForTimerDueWithinWakesAtTheArming) {
  FakeClock clock(kStart);
  std::optional<Timer> poll;
  std::thread arming([&] { poll.emplace(clock.NewTimer(3s)); });
  EXPECT_TRUE(clock.WaitForTimerDueWithin(3s));
  arming.join();
}

TEST(SystemClock, TimersAndAfterFuncsFire) {
  const Clock& clock = SystemClock();
  Duration before = clock.Monotonic();
  Timer timer = clock.NewTimer(1ms);
  EXPECT_EQ(Select({&timer}), 0);
  EXPECT_GE(clock.Since(before), 1ms);

  Event ran;
  std::thread::id runner;
  StopFunc stop = clock.AfterFunc(1ms, [&] {
    runner = std::this_thread::get_id();
    ran.Close();
  });
  ran.Wait();
  stop.StopAndWait();
  EXPECT_NE(runner, std::this_thread::get_id());

  bool never = false;
  StopFunc stopped = clock.AfterFunc(1h, [&] { never = true; });
  EXPECT_TRUE(stopped());
  EXPECT_FALSE(never);

  auto [ctx, cancel] = WithTimeout(Background(), 1ms);
  ctx.Done().Wait();
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
  cancel();
}

// The service thread sleeps until the first due time and is woken only by an arming that comes
// before it: each timer below would wait for the one armed an hour away if that wake were lost.
TEST(SystemClock, FiresEachTimerAtItsOwnTimeWhateverTheOrderOfArming) {
  const Clock& clock = SystemClock();
  Timer far = clock.NewTimer(1h);
  Timer near = clock.NewTimer(1ms);
  EXPECT_TRUE(testing::Eventually([&] { return near.Fired(); })) << "armed behind a far one";

  // Whether the stop comes before the first one's time or not, the second one fires.
  Timer first = clock.NewTimer(20ms);
  Timer second = clock.NewTimer(40ms);
  first.Stop();
  EXPECT_TRUE(testing::Eventually([&] { return second.Fired(); })) << "after a stopped first";

  far.Reset(1ms);
  EXPECT_TRUE(testing::Eventually([&] { return far.Fired(); })) << "re-armed nearer";
}

// No other thread fires a real clock's Timer: its waiters sleep until its due time. A re-arming
// by another thread must still reach a waiter asleep on the time it read before, whether the
// new time is nearer (the waiter would otherwise sleep an hour) or further (it would otherwise
// see the timer fire at its old time).
TEST(SystemClock, AWaitFollowsATimerReArmedByAnotherThread) {
  const Clock& clock = SystemClock();
  Timer far = clock.NewTimer(1h);
  Timer near = clock.NewTimer(1ms);
  EXPECT_EQ(Select({&far, &near}), 1) << "the earlier of two timers";
  EXPECT_FALSE(far.Fired());

  int ready = -1;
  std::thread nearer([&] { ready = Select({&far}); });
  std::this_thread::sleep_for(20ms);  // most often asleep by then; either way it must end
  far.Reset(1ms);
  nearer.join();
  EXPECT_EQ(ready, 0);

  Timer moved = clock.NewTimer(30ms);
  Event stop;
  std::thread further([&] { ready = Select({&moved, &stop}); });
  moved.Reset(1h);
  std::this_thread::sleep_for(60ms);  // past the time it was first armed for
  stop.Close();
  further.join();
  EXPECT_EQ(ready, 1) << "the timer fired at the time it was armed for before";
  EXPECT_FALSE(moved.Fired());
  EXPECT_TRUE(moved.Stop()) << "still armed";
}

TEST(SystemClock, NowFollowsTheSystemClock) {
  Time before = Time::FromSystem(std::chrono::system_clock::now());
  Time now = SystemClock().Now();
  Time after = Time::FromSystem(std::chrono::system_clock::now());
  EXPECT_FALSE(now.Before(before));
  EXPECT_FALSE(now.After(after));
}

}  // namespace
}  // namespace vls::base
