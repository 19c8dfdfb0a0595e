/*
 * Exercises the queue, the two signals and Select, first on one thread and then with real threads
 * racing. The racing tests do not control whether the other thread is already asleep when the main
 * thread acts, so their expectations must hold for either order. Results written by a thread are
 * read after its join, which also shows that its wait ended. A lost wake-up therefore shows as a
 * hang, not as a failed expectation.
 */
#include "base/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"

namespace vls::base {
namespace {

TEST(Queue, TrySendRefusesWhenFullWithoutLosingOrReorderingItems) {
  Queue<int> q(3);
  EXPECT_TRUE(q.TrySend(1));
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_TRUE(q.TrySend(3));
  EXPECT_FALSE(q.TrySend(4));
  EXPECT_EQ(q.Size(), 3u);

  EXPECT_EQ(q.TryReceive(), 1);
  // The queue holds 2 and 3 here, so 5 goes behind them and fills the third slot again.
  EXPECT_TRUE(q.TrySend(5));  // room again
  EXPECT_FALSE(q.TrySend(6));
  EXPECT_EQ(q.TryReceive(), 2);
  EXPECT_EQ(q.TryReceive(), 3);
  EXPECT_EQ(q.TryReceive(), 5);
  EXPECT_EQ(q.TryReceive(), std::nullopt);
  EXPECT_EQ(q.Capacity(), 3u);
}

TEST(Queue, ZeroCapacityIsAlwaysFull) {
  Queue<int> q(0);
  EXPECT_FALSE(q.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  // Cancelled before the Send: with capacity 0 room never appears, so a Send on a live context
  // would block until the queue is closed.
  cancel();
  EXPECT_EQ(q.Send(ctx, 1), ErrCanceled);
}

TEST(Queue, CloseLetsReceiversDrainThenReportsClosed) {
  Queue<std::string> q(4);
  ASSERT_TRUE(q.TrySend("a"));
  ASSERT_TRUE(q.TrySend("b"));
  EXPECT_TRUE(q.Close());
  EXPECT_FALSE(q.Close());
  EXPECT_TRUE(q.IsClosed());

  EXPECT_FALSE(q.TrySend("c"));
  EXPECT_EQ(q.Send(Background(), "c"), ErrQueueClosed);

  EXPECT_EQ(q.Receive(Background()), "a");
  EXPECT_EQ(q.TryReceive(), "b");
  // Receive tries to take an item before it looks at the closed flag, so the error comes only once
  // "a" and "b" are gone.
  Result<std::string> drained = q.Receive(Background());
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error(), ErrQueueClosed);
  // A closed queue stays ready for Select: a receive would not block.
  EXPECT_EQ(Select({&q}), 0);
}

TEST(Queue, BlockedSendersDeliverInOrderAsRoomAppears) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TrySend(1));
  std::thread sender([&] {
    // Send returns an Error, so false means the item was accepted. With capacity 1, the 2 waits
    // until the main thread has taken the 1, and the 3 cannot be offered before the 2 is in.
    EXPECT_FALSE(q.Send(Background(), 2));
    EXPECT_FALSE(q.Send(Background(), 3));
  });
  EXPECT_EQ(q.Receive(Background()), 1);
  EXPECT_EQ(q.Receive(Background()), 2);
  EXPECT_EQ(q.Receive(Background()), 3);
  sender.join();
  EXPECT_EQ(q.Size(), 0u);
}

TEST(Queue, BlockedSendEndsWithCancellationAndLeavesTheQueueAlone) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  Error sent;
  // The init-capture gives the lambda its own ctx, because C++17 does not let a lambda capture a
  // structured binding.
  std::thread sender([&, ctx = ctx] { sent = q.Send(ctx, 2); });
  // Whether this comes before Send starts or while it sleeps, the result is the same: the queue
  // stays full, so only the context can end the call.
  cancel();
  sender.join();
  EXPECT_EQ(sent, ErrCanceled);
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.TryReceive(), 1);
}

TEST(Queue, CloseWakesBlockedSendersAndReceivers) {
  Queue<int> full(1);
  ASSERT_TRUE(full.TrySend(1));
  Queue<int> empty(1);
  Error sent;
  // Starts out holding a value, so the error found below must come from the thread.
  Result<int> received = 0;
  std::thread sender([&] { sent = full.Send(Background(), 2); });
  std::thread receiver([&] { received = empty.Receive(Background()); });
  full.Close();
  empty.Close();
  sender.join();
  receiver.join();
  EXPECT_EQ(sent, ErrQueueClosed);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error(), ErrQueueClosed);
}

TEST(Queue, DoneContextWinsOverWaitingItems) {
  Queue<int> q(2);
  ASSERT_TRUE(q.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The context is checked before the queue is touched, so the item stays and Size is still 1 at
  // the end.
  Result<int> r = q.Receive(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrCanceled);
  EXPECT_EQ(q.Send(ctx, 2), ErrCanceled);
  EXPECT_EQ(q.Size(), 1u);
}

TEST(Queue, ManyProducersAndConsumersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 4, kConsumers = 4, kItems = 2000;
  // Eight slots for 8000 items, so that producers keep meeting a full queue.
  Queue<std::pair<int, int>> q(8);  // (producer, sequence)
  std::vector<std::vector<std::pair<int, int>>> got(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    // The index is captured by value because the loop changes it. Each consumer appends only to
    // its own got[c], which needs no lock.
    consumers.emplace_back([&, c] {
      for (;;) {
        Result<std::pair<int, int>> item = q.Receive(Background());
        if (!item) return;
        got[c].push_back(*item);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        // Half the items go through the non-blocking path, retried until there is room.
        if (i % 2 == 0) {
          ASSERT_FALSE(q.Send(Background(), {p, i}));
        } else {
          while (!q.TrySend({p, i})) std::this_thread::yield();
        }
      }
    });
  }
  // The order matters: closing before the producers are done would make their sends fail, and the
  // consumers return only once the queue is closed and drained.
  for (auto& t : producers) t.join();
  q.Close();
  for (auto& t : consumers) t.join();

  std::map<int, int> count;
  for (const auto& items : got) {
    std::map<int, int> last;  // per producer, within one consumer: strictly increasing
    for (auto [p, i] : items) {
      // The first item of a producer has no predecessor. Without this test last[p] would be
      // created as 0, and sequence 0 would fail 0 < 0.
      if (last.count(p)) {
        EXPECT_LT(last[p], i);
      }
      last[p] = i;
      ++count[p];
    }
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(count[p], kItems);
}

TEST(WakeSignal, RaisesWhilePendingMergeIntoOne) {
  WakeSignal wake;
  EXPECT_FALSE(wake.TryTake());
  EXPECT_TRUE(wake.Raise());
  EXPECT_FALSE(wake.Raise());
  EXPECT_TRUE(wake.IsRaised());
  EXPECT_TRUE(wake.TryTake());
  EXPECT_FALSE(wake.TryTake());

  std::vector<std::thread> raisers;
  for (int i = 0; i < 8; ++i) {
    raisers.emplace_back([&] {
      for (int j = 0; j < 100; ++j) wake.Raise();
    });
  }
  // Nothing takes the signal while the threads run, so their 800 raises leave a single pending
  // one.
  for (auto& t : raisers) t.join();
  EXPECT_TRUE(wake.TryTake());
  EXPECT_FALSE(wake.TryTake());
}

TEST(Event, ClosesOnceAndReleasesEveryWaiter) {
  Event stop;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&] {
      stop.Wait();
      ++released;
    });
  }
  // A waiter that arrives after this still gets through, because the flag stays set.
  EXPECT_TRUE(stop.Close());
  EXPECT_FALSE(stop.Close());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 6);
  EXPECT_TRUE(stop.IsClosed());
  stop.Wait();  // stays closed
  EXPECT_FALSE(stop.Wait(Background()));
}

TEST(Event, WaitWithContextEndsWithTheContextsError) {
  Event never;
  auto [ctx, cancel] = WithCancel(Background());
  Error err;
  std::thread waiter([&, ctx = ctx] { err = never.Wait(ctx); });
  cancel();
  waiter.join();
  EXPECT_EQ(err, ErrCanceled);
}

TEST(Select, LowestReadyIndexWinsAndNothingIsConsumed) {
  Event closed;
  WakeSignal wake;
  Queue<int> q(1);
  closed.Close();
  wake.Raise();
  ASSERT_TRUE(q.TrySend(7));

  EXPECT_EQ(Select({&wake, &closed, &q}), 0);
  EXPECT_EQ(Select({&q, &wake}), 0);
  EXPECT_EQ(Select({&closed, &wake}), 0);
  // Selection only observed: everything is still there.
  EXPECT_TRUE(wake.TryTake());
  EXPECT_EQ(q.TryReceive(), 7);
  // The signal and the queue have been emptied, which leaves the closed event at index 2 as the
  // only ready source.
  EXPECT_EQ(Select({&wake, &q, &closed}), 2);
}

// Named cases keep the same rules: the first listed among ready ones, a done context first.
TEST(Select, NamedCasesGiveTheNameOfTheReadySource) {
  enum class Ready { kQueue, kWake, kClosed };
  Event closed;
  WakeSignal wake;
  Queue<int> q(1);
  wake.Raise();
  // The queue is listed first but is empty, so the raised signal is reported. Case is spelled out
  // because it cannot be deduced from nested braces.
  EXPECT_EQ(Select<Ready>({{Ready::kQueue, &q}, {Ready::kWake, &wake}}), Ready::kWake);
  closed.Close();
  EXPECT_EQ(Select<Ready>({{Ready::kClosed, &closed}, {Ready::kWake, &wake}}), Ready::kClosed);
  ASSERT_TRUE(q.TrySend(1));
  auto [ctx, cancel] = WithCancel(Background());
  Result<Ready> got = Select<Ready>(ctx, {{Ready::kQueue, &q}, {Ready::kWake, &wake}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Ready::kQueue);
  cancel();
  // The queue still holds its item, yet the cancelled context wins.
  Result<Ready> ended = Select<Ready>(ctx, {{Ready::kQueue, &q}});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(Is(ended.error(), ErrCanceled));
}

TEST(Select, WakesWhenAnotherThreadMakesASourceReady) {
  WakeSignal a, b;
  Queue<int> q(1);
  Result<int> first = -1;
  std::thread waiter([&] { first = Select(Background(), {&a, &q, &b}); });
  b.Raise();
  waiter.join();
  // The index counts the listed sources only; the context does not shift it.
  EXPECT_EQ(first, 2);

  // b is still raised from the first half but is not listed, so only the send can end this wait.
  std::thread receiver([&] { first = Select(Background(), {&a, &q}); });
  ASSERT_TRUE(q.TrySend(1));
  receiver.join();
  EXPECT_EQ(first, 1);
}

TEST(Select, NoWakeUpIsLostWhenARaiseRacesTheWait) {
  // Each round raises while the other thread is somewhere between its first check and its
  // sleep; a lost wake-up would hang the round (and the test).
  for (int round = 0; round < 2000; ++round) {
    // Fresh for each round, so that only this round's raise can end the wait.
    WakeSignal wake;
    Event unrelated;
    std::thread waiter([&] {
      EXPECT_EQ(Select({&unrelated, &wake}), 1);
      EXPECT_TRUE(wake.TryTake());
    });
    wake.Raise();
    waiter.join();
  }
}

TEST(Select, ContextEndsTheWaitAndWinsOverReadySources) {
  WakeSignal wake;
  auto [ctx, cancel] = WithCancel(Background());
  Result<int> r = 0;
  std::thread waiter([&, ctx = ctx] { r = Select(ctx, {&wake}); });
  cancel();
  waiter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrCanceled);

  wake.Raise();
  // Both are ready now. The error wins, and the raise is left pending.
  r = Select(ctx, {&wake});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrCanceled);
  EXPECT_TRUE(wake.IsRaised());

  // With no source, a plain wait for the end of the context; the context's Done is a source too.
  EXPECT_FALSE(Select(ctx, {}));
  // Listed as a plain source, Done has no priority: the raised signal at index 0 wins until it is
  // taken, then Done is reported at index 1.
  EXPECT_EQ(Select({&wake, &ctx.Done()}), 0);
  wake.TryTake();
  EXPECT_EQ(Select({&wake, &ctx.Done()}), 1);
}

TEST(Select, ConsumersSharingAQueueTakeEveryItemOnce) {
  // Two consumers select on one queue; every item is taken exactly once, and a consumer whose
  // TryReceive comes back empty simply selects again.
  Queue<int> q(16);
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<int> taken{0};
  auto consume = [&, ctx = ctx] {
    // The condition tests whether the Result holds a value, not the index, so index 0 keeps the
    // loop going and the context's error ends it.
    while (Select(ctx, {&q})) {
      if (q.TryReceive()) ++taken;
    }
  };
  std::thread c1(consume), c2(consume);
  for (int i = 0; i < 500; ++i) {
    while (!q.TrySend(i)) std::this_thread::yield();
  }
  while (taken < 500) std::this_thread::yield();
  // Cancelled only once all 500 are counted: a done context wins over waiting items, so an earlier
  // cancel could leave some in the queue.
  cancel();
  c1.join();
  c2.join();
  EXPECT_EQ(taken, 500);
}

}  // namespace
}  // namespace vls::base
