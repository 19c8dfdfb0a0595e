/*
 * Builds small context trees, ends one context and checks through Err, Done, Deadline and Value
 * what its relatives report. Deadlines run on a FakeClock moved by hand, so no test depends on
 * real time passing, and PendingTimers shows whether a deadline still holds its timer slot. The
 * after-func tests order the threads with Event objects instead of sleeps. A test that hands
 * locals by reference to another thread joins it, or goes through the StopFunc, before those
 * locals are destroyed.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vls::base {
namespace {

const ContextKey<std::string> kRequestId{"request_id"};
// Holds the same type as kRequestId, so a lookup that misses can only be due to the key's address,
// not to the type.
const ContextKey<std::string> kOtherString{"other"};
const ContextKey<int> kAttempt{"attempt"};

// The fake clocks start here, so an expected deadline can be written as kStart plus an offset.
const Time kStart = Time::Unix(1'700'000'000);

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done().IsClosed());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_EQ(bg.Value(kRequestId), nullptr);
  Context defaulted;
  EXPECT_FALSE(defaulted.Err());
}

// The tree is root, a value node, child, grandchild, with sibling directly under root. Ending
// child first separates the two directions: grandchild must follow, while root and sibling must
// stay live until root itself is cancelled.
TEST(Context, CancellationFlowsDownTheTreeNeverUp) {
  auto [root, cancelRoot] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(WithValue(root, kAttempt, 1));
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  auto [sibling, cancelSibling] = WithCancel(root);

  cancelChild();
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_TRUE(child.Done().IsClosed());
  EXPECT_EQ(grandchild.Err(), ErrCanceled);
  EXPECT_FALSE(root.Err());
  EXPECT_FALSE(sibling.Err());

  cancelRoot();
  EXPECT_EQ(root.Err(), ErrCanceled);
  EXPECT_EQ(sibling.Err(), ErrCanceled);
  EXPECT_TRUE(sibling.Done().IsClosed());
  cancelRoot();  // idempotent
  // Sibling is already done through root, so its own cancel function finds nothing to end and the
  // error stays as it was.
  cancelSibling();
  cancelGrandchild();
  EXPECT_EQ(sibling.Err(), ErrCanceled);
}

TEST(Context, ChildOfADoneParentIsBornDone) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_TRUE(child.Done().IsClosed());
  cancelChild();
}

TEST(Context, WaitersOnDoneWakeAcrossThreads) {
  auto [ctx, cancel] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(ctx);
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 4; ++i) {
    // Each thread takes its own copy of the handle, which shares the state and keeps the event
    // behind Done() alive while it waits.
    waiters.emplace_back([&, child = child] {
      child.Done().Wait();
      if (child.Err() == ErrCanceled) ++woken;
    });
  }
  // Some threads may not have reached Wait yet. That does not matter: the event stays closed, so a
  // late waiter passes straight through.
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
  cancelChild();
}

TEST(Context, DeadlineOnAFakeClock) {
  FakeClock clock(kStart);
  auto [ctx, cancel] = WithTimeout(Background(), 5s, clock);
  auto [child, cancelChild] = WithCancel(ctx);
  ASSERT_TRUE(ctx.Deadline());
  EXPECT_TRUE(ctx.Deadline()->Equal(kStart.Add(5s)));
  EXPECT_TRUE(child.Deadline()->Equal(kStart.Add(5s)));
  // Two contexts but one timer: child has no deadline of its own and is ended through ctx.
  EXPECT_EQ(clock.PendingTimers(), 1u);

  clock.Advance(4999ms);
  EXPECT_FALSE(ctx.Err());
  // The deadline's after-func runs within Advance: the context is done when it returns.
  clock.Advance(1ms);
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  cancel();  // too late to change the error
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
  cancelChild();
}

TEST(Context, DeadlineWakesAWaitingThread) {
  FakeClock clock(kStart);
  auto [ctx, cancel] = WithTimeout(Background(), 30s, clock);
  // Starts as a success, so the failure asserted below can only have come from Select. The waiter
  // writes it and this thread reads it after the join.
  Result<int> r = 0;
  // With no cases to choose from, the context is the only thing that can end this Select. The
  // result is the same if the clock advances before the thread gets here, since ctx is then
  // already done.
  std::thread waiter([&, ctx = ctx] { r = Select(ctx, {}); });
  clock.Advance(30s);
  waiter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrDeadlineExceeded);
  cancel();
}

TEST(Context, CancelGivesBackTheDeadlineTimer) {
  FakeClock clock(kStart);
  auto [ctx, cancel] = WithTimeout(Background(), 1h, clock);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancel();
  EXPECT_EQ(ctx.Err(), ErrCanceled);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  // Goes past the old deadline of one hour; the cancelled context must not switch to
  // ErrDeadlineExceeded.
  clock.Advance(2h);
  EXPECT_EQ(ctx.Err(), ErrCanceled);

  // Cancelled through its parent: the timer goes too.
  auto [parent, cancelParent] = WithCancel(Background());
  auto [timed, cancelTimed] = WithTimeout(parent, 1h, clock);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancelParent();
  EXPECT_EQ(timed.Err(), ErrCanceled);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  cancelTimed();
}

// One clock carries the whole timeline: sooner ends at 3 s, outer and inner at 10 s, and timed,
// armed at 10 s, after one more minute of advancing.
TEST(Context, DeadlineRules) {
  FakeClock clock(kStart);
  // Already passed: born done, no timer armed.
  auto [past, cancelPast] = WithDeadline(Background(), kStart.Add(-1s), clock);
  EXPECT_EQ(past.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(clock.PendingTimers(), 0u);

  // A later deadline under an earlier one keeps the parent's.
  auto [outer, cancelOuter] = WithTimeout(Background(), 10s, clock);
  auto [inner, cancelInner] = WithTimeout(outer, 1h, clock);
  EXPECT_TRUE(inner.Deadline()->Equal(kStart.Add(10s)));
  auto [sooner, cancelSooner] = WithTimeout(outer, 3s, clock);
  EXPECT_TRUE(sooner.Deadline()->Equal(kStart.Add(3s)));

  clock.Advance(3s);
  EXPECT_EQ(sooner.Err(), ErrDeadlineExceeded);
  EXPECT_FALSE(outer.Err());
  clock.Advance(7s);
  EXPECT_EQ(inner.Err(), ErrDeadlineExceeded);

  // Timers run on the monotonic reading: moving the wall clock fires nothing.
  auto [timed, cancelTimed] = WithTimeout(Background(), 1min, clock);
  // The wall time is now far past the instant timed.Deadline() reports, yet the context is live:
  // only Advance brings its timer closer.
  clock.Set(kStart.Add(24h));
  EXPECT_FALSE(timed.Err());
  clock.Advance(1min);
  EXPECT_EQ(timed.Err(), ErrDeadlineExceeded);
  for (auto& c : {cancelPast, cancelOuter, cancelInner, cancelSooner, cancelTimed}) c();
}

TEST(Context, WithoutCancelKeepsValuesAndDropsCancellation) {
  FakeClock clock(kStart);
  auto [parent, cancel] =
      WithTimeout(WithValue(Background(), kRequestId, std::string("r-17")), 5s, clock);
  Context detached = WithoutCancel(parent);
  // Cancellation can start afresh below the detached context: this child ignores parent's end but
  // still obeys its own cancel function.
  auto [detachedChild, cancelDetachedChild] = WithCancel(detached);
  cancel();
  EXPECT_EQ(parent.Err(), ErrCanceled);
  EXPECT_FALSE(detached.Err());
  EXPECT_FALSE(detached.Done().IsClosed());
  EXPECT_FALSE(detached.Deadline());
  EXPECT_FALSE(detachedChild.Err());
  ASSERT_NE(detached.Value(kRequestId), nullptr);
  EXPECT_EQ(*detached.Value(kRequestId), "r-17");
  // The lookup climbs from the child through the detached node and the timed parent to the value
  // node above them.
  EXPECT_EQ(*detachedChild.Value(kRequestId), "r-17");
  cancelDetachedChild();
  EXPECT_EQ(detachedChild.Err(), ErrCanceled);
}

// The chain is a, b, c, d from the top. A lookup starts at the context asked and climbs, so c
// finds "outer" in a, past b, which holds another key, while d stops at its own "inner".
TEST(Context, ValuesAreFoundByKeyIdentityThroughTheChain) {
  // WithValue takes T from the key alone, which is what lets a string literal be passed for a
  // std::string key.
  Context a = WithValue(Background(), kRequestId, "outer");  // converted to the key's type
  Context b = WithValue(a, kAttempt, 3);
  auto [c, cancel] = WithCancel(b);
  Context d = WithValue(c, kRequestId, std::string("inner"));

  EXPECT_EQ(*c.Value(kRequestId), "outer");
  EXPECT_EQ(*c.Value(kAttempt), 3);
  EXPECT_EQ(*d.Value(kRequestId), "inner");   // the nearest wins
  EXPECT_EQ(*a.Value(kRequestId), "outer");   // parents are untouched
  EXPECT_EQ(d.Value(kOtherString), nullptr);  // same type, other key
  EXPECT_EQ(a.Value(kAttempt), nullptr);

  cancel();
  EXPECT_EQ(d.Err(), ErrCanceled);  // a value node is done with its parent
  EXPECT_FALSE(b.Err());
}

TEST(ContextAfterFunc, RunsOnItsOwnThreadOnceTheContextIsDone) {
  auto [ctx, cancel] = WithCancel(Background());
  Event ran;
  std::thread::id runner;
  StopFunc stop = AfterFunc(ctx, [&] {
    runner = std::this_thread::get_id();
    ran.Close();
  });
  EXPECT_FALSE(ran.IsClosed());
  cancel();
  ran.Wait();
  // ran is closed before the function returns, so waiting for ran alone could let the captured
  // locals go while the call is still finishing.
  stop.StopAndWait();
  EXPECT_NE(runner, std::this_thread::get_id());
  EXPECT_FALSE(stop());  // already ran
}

TEST(ContextAfterFunc, StopBeforeTheEndPreventsTheCall) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> stoppedRan{false};
  Event later;
  StopFunc stop = AfterFunc(ctx, [&] { stoppedRan = true; });
  // Acts as the signal that the cancellation has set after-funcs going; without it, stoppedRan
  // could be false merely because it was read too early.
  StopFunc other = AfterFunc(ctx, [&] { later.Close(); });
  EXPECT_TRUE(stop());
  EXPECT_FALSE(stop());  // a second stop prevents nothing more
  cancel();
  later.Wait();
  stop.StopAndWait();
  EXPECT_FALSE(stoppedRan);
  other.StopAndWait();
}

TEST(ContextAfterFunc, DoneContextRunsItAtOnceAndBackgroundNever) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  Event ran;
  StopFunc stop = AfterFunc(ctx, [&] { ran.Close(); });
  ran.Wait();
  EXPECT_FALSE(stop.StopAndWait());

  bool never = false;
  // The detached context can never be done, so the function is still pending and the first stop
  // reports that it prevented the call.
  StopFunc stopNever = AfterFunc(WithoutCancel(ctx), [&] { never = true; });
  EXPECT_TRUE(stopNever());
  EXPECT_FALSE(never);
}

// Two events pin the order: started proves that the call is under way, and release holds it there
// until the test has tried to stop it.
TEST(ContextAfterFunc, StopAndWaitWaitsForACallUnderWay) {
  auto [ctx, cancel] = WithCancel(Background());
  Event started, release;
  std::atomic<bool> finished{false};
  StopFunc stop = AfterFunc(ctx, [&] {
    started.Close();
    release.Wait();
    finished = true;
  });
  cancel();
  started.Wait();
  // The plain stop must not wait: release is still open, so waiting here would never end.
  EXPECT_FALSE(stop());  // running: too late to prevent
  // Another thread has to release the call, because this one is about to block in StopAndWait.
  std::thread releaser([&] { release.Close(); });
  EXPECT_FALSE(stop.StopAndWait());
  EXPECT_TRUE(finished);  // StopAndWait returned only after the call did
  releaser.join();
}

// The two outcomes are prevented with no run, or not prevented with one run, so the sum must be 1
// either way. Many rounds give the threads a chance to meet in both orders.
TEST(ContextAfterFunc, StopRacingCancelEitherPreventsOrLetsRunExactlyOnce) {
  for (int round = 0; round < 300; ++round) {
    auto [ctx, cancel] = WithCancel(Background());
    std::atomic<int> runs{0};
    StopFunc stop = AfterFunc(ctx, [&] { ++runs; });
    bool prevented = false;
    std::thread canceller([cancel = cancel] { cancel(); });
    prevented = stop.StopAndWait();
    canceller.join();
    stop.StopAndWait();
    EXPECT_EQ(runs + (prevented ? 1 : 0), 1) << "round " << round;
  }
}

TEST(ContextAfterFunc, CanStopItselfFromWithin) {
  auto [ctx, cancel] = WithCancel(Background());
  Event done;
  // The function needs the handle that AfterFunc returns only after the function is built, so both
  // share a StopFunc that is filled in afterwards. It must be assigned before cancel() lets the
  // function run.
  auto stop = std::make_shared<StopFunc>();
  *stop = AfterFunc(ctx, [&, stop] {
    EXPECT_FALSE(stop->StopAndWait());  // would wait for itself: returns at once
    done.Close();
  });
  cancel();
  done.Wait();
  // Called from outside, this does wait, so the function has returned before its handle is
  // replaced.
  stop->StopAndWait();
  *stop = StopFunc();  // breaks the cycle between the call and its own handle
}

}  // namespace
}  // namespace vls::base
