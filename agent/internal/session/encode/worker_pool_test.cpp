/*
 * Exercises the worker pool through its public calls: batches are run with counting jobs, and the
 * counters are read once run has returned. Jobs that share a counter across threads use atomics,
 * while results written to a separate index per job can stay plain. The later tests compare the
 * process's thread count with a baseline taken before a pool is made, so that baseline must come
 * first.
 */
#include "agent/internal/session/encode/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agent/internal/platform/fake/fake_system_info.hpp"
#include "agent/internal/session/encode/thread_count_for_tests.hpp"

namespace vls::session {
namespace {

TEST(WorkerPool, WorkerCountFollowsTheProcessors) {
  // The edges matter here: 0 processors must not give -1 workers, and 9 is the first count to
  // reach the cap, since 10 - 1 = 9 is cut to 8.
  const struct {
    std::uint32_t processors;
    int workers;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {8, 7}, {9, 8}, {10, 8}, {64, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(workerCount(c.processors), c.workers) << c.processors << " processors";
  }
}

TEST(WorkerPool, RunsEveryJobOnceWithSlotsBelowTheBatchWidth) {
  for (int workers : {1, 2, 4, 7}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.workers(), workers);
    // Covers batches narrower and wider than the pool: with 7 workers, 2 jobs may use only slots 0
    // and 1, while 1000 jobs may use 0 to 6.
    for (int jobs : {0, 1, 2, workers - 1, workers, workers + 1, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(std::max(jobs, 0)));
      std::atomic<int> badSlots{0};
      pool.run(jobs, [&](int i, int slot) {
        runs[static_cast<std::size_t>(i)].fetch_add(1);
        if (slot < 0 || slot >= std::min(jobs, workers)) badSlots.fetch_add(1);
      });
      for (int i = 0; i < jobs; ++i) {
        ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1)
            << "job " << i << " of " << jobs << " on " << workers << " workers";
      }
      EXPECT_EQ(badSlots.load(), 0) << jobs << " jobs on " << workers << " workers";
    }
  }
}

TEST(WorkerPool, TheSameSlotIsNeverUsedByTwoWorkersAtOnce) {
  WorkerPool pool(4);
  std::vector<std::atomic<int>> inSlot(4);
  std::atomic<int> overlaps{0};
  pool.run(400, [&](int, int slot) {
    // fetch_add returns the value before the increment, so anything but 0 means another worker is
    // still inside this slot. The yield before the decrement widens the window in which an overlap
    // would show.
    if (inSlot[static_cast<std::size_t>(slot)].fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::yield();
    inSlot[static_cast<std::size_t>(slot)].fetch_sub(1);
  });
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(WorkerPool, CallersOfSeveralThreadsEachGetTheirOwnBatchDone) {
  WorkerPool pool(3);
  constexpr int kCallers = 4, kBatches = 200, kJobs = 9;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int b = 0; b < kBatches; ++b) {
        // A skipped job leaves 0 and a repeated one 2, so either lowers the count of ones below 9.
        std::vector<int> done(kJobs, 0);
        pool.run(kJobs, [&](int i, int) { done[static_cast<std::size_t>(i)] += 1; });
        // Read after run returned: every job of this caller's batch is finished and visible.
        if (std::count(done.begin(), done.end(), 1) != kJobs) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(WorkerPool, AJobThatThrowsOnTheCallerIsRethrownAfterTheBatch) {
  WorkerPool pool(3);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  bool thrown = false;
  try {
    pool.run(300, [&](int, int) {
      // Only the caller's thread throws, because an exception on a pool thread would end the
      // process.
      if (std::this_thread::get_id() == caller) throw std::runtime_error("job");
      std::this_thread::yield();
      done.fetch_add(1);
    });
  } catch (const std::runtime_error&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  const int before = done.load();
  // The job that threw took one of the 300 indexes without counting it.
  EXPECT_LE(before, 299);
  // The threads left the batch before run returned, and the pool goes on working.
  for (int b = 0; b < 100; ++b) pool.run(5, [&](int, int) { done.fetch_add(1); });
  // 100 batches of 5 jobs add exactly 500; a straggler from the aborted batch would push the sum
  // higher.
  EXPECT_EQ(done.load(), before + 500);
}

TEST(WorkerPool, StartsItsThreadsOnceAndNonePerBatch) {
  const int before = threadCountBeforeAnyStart();
  ASSERT_GT(before, 0);
  {
    WorkerPool pool(5);
    // Five workers are the calling thread plus four started ones.
    EXPECT_EQ(processThreadCount(), before + 4);
    for (int b = 0; b < 1000; ++b) pool.run(5, [](int, int) {});
    EXPECT_EQ(settledThreadCount(), before + 4);
  }
  EXPECT_EQ(settledThreadCount(), before);
}

// The process pool is made once per process: checked in a process of its own, where no other
// test made it first.
TEST(WorkerPool, ProcessPoolTakesItsCountFromThePlatformOnce) {
  // This style runs the test binary afresh for the child, so the process-wide pool and count start
  // unset there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::FakeSystemInfo info;
        info.logical_processors = 4;
        startWorkers(info);
        info.logical_processors = 16;
        startWorkers(info);  // only the first call counts
        const int before = threadCountBeforeAnyStart();
        const bool ok = processWorkers() == 3 && processPool().workers() == 3 &&
                        &processPool() == &processPool() && processThreadCount() == before + 2;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vls::session
