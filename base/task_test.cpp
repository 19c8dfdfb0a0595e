/*
 * Checks TaskGroup's lifetime rules with real threads: cancellation, joining, nested starts and
 * the list of running names. Tasks block on a context or an Event rather than sleeping, so the
 * outcomes do not hang on timing.
 */
#include "base/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace vls::base {
namespace {

TEST(TaskGroup, DestructionCancelsAndJoinsEveryTask) {
  std::atomic<int> finished{0};
  {
    TaskGroup tasks;
    for (int i = 0; i < 5; ++i) {
      tasks.Go("worker", [&](const Context& ctx) {
        // Each task blocks here until its context ends, so the count reaches 5 only if the
        // destructor cancels before it joins.
        ctx.Done().Wait();
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 5);
}

TEST(TaskGroup, WaitReturnsWhenTasksAndTheTasksTheyStartedHaveReturned) {
  TaskGroup tasks;
  std::atomic<int> ran{0};
  tasks.Go("parent", [&](const Context&) {
    ++ran;
    // Go counts the child before the parent returns, so running_ goes 1, 2, then down, and Wait
    // cannot see 0 in between.
    tasks.Go("child", [&](const Context&) { ++ran; });
  });
  tasks.Wait();
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(tasks.context().Err());  // a plain Wait cancels nothing

  tasks.Go("again", [&](const Context&) { ++ran; });
  tasks.Wait();
  EXPECT_EQ(ran, 3);
}

TEST(TaskGroup, TheGroupsContextEndsWithItsParentOrCancel) {
  auto [parent, cancel] = WithCancel(Background());
  TaskGroup tasks(parent);
  Error seen;
  tasks.Go("loop", [&](const Context& ctx) { seen = Select(ctx, {}).error(); });
  cancel();
  tasks.Wait();
  // Reading `seen` without a lock is sound because Wait has joined its writer.
  EXPECT_EQ(seen, ErrCanceled);

  auto [other, cancelOther] = WithCancel(Background());
  {
    TaskGroup own(other);
    own.Cancel();
    EXPECT_EQ(own.context().Err(), ErrCanceled);
  }
  EXPECT_FALSE(other.Err());  // the group's cancellation never reaches its parent
  cancelOther();
}

TEST(TaskGroup, RunningNamesTheTasksNotYetReturned) {
  TaskGroup tasks;
  Event release, quickDone;
  tasks.Go("santé", [&](const Context&) { release.Wait(); });
  tasks.Go("rapide", [&](const Context&) { quickDone.Close(); });
  quickDone.Wait();
  // "rapide" may still be on its way out; "santé" is certainly running.
  std::vector<std::string> running = tasks.Running();
  ASSERT_FALSE(running.empty());
  // Names come in start order, so this holds whether or not "rapide" is still listed.
  EXPECT_EQ(running.front(), "santé");
  release.Close();
  tasks.Wait();
  EXPECT_TRUE(tasks.Running().empty());
}

}  // namespace
}  // namespace vls::base
