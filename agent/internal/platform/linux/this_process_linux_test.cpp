/*
 * Runs the shared ThisProcess suite on the Linux backend, then checks what only Linux can show:
 * executable name, root rights, nice values and signal handling. Priority is tested in forked
 * children, so the test process keeps its own.
 */
#include "agent/internal/platform/linux/this_process_linux.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "agent/internal/platform/suites/this_process_suite.hpp"

namespace vls::platform {
namespace {

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(Linux, ThisProcessSuite,
                         ::testing::Values(ThisProcessBackend{"Linux", NewLinuxThisProcess}));

TEST(LinuxThisProcess, NamesItsExecutableAndItsRights) {
  auto self = NewLinuxThisProcess();
  base::Result<std::filesystem::path> path = self->ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  // Ties the test to its binary's name: renaming the build target breaks it.
  EXPECT_EQ(path->filename(), "platform_linux_test");
  EXPECT_EQ(self->IsElevated(), ::geteuid() == 0);
}

TEST(LinuxThisProcess, LowerPriorityGoesToNiceTenAndNeverRaises) {
  // From 0 the nice value becomes 10; from 15 it stays 15, since going to 10 would raise the
  // priority.
  for (int start : {0, 15}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports its nice value as its exit status and leaves by _exit, which skips the
    // exit handlers inherited from the test.
    if (child == 0) {
      (void)::setpriority(PRIO_PROCESS, 0, start);
      NewLinuxThisProcess()->LowerPriority();
      ::_exit(::getpriority(PRIO_PROCESS, 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), start == 0 ? 10 : 15) << start;
  }
}

// SIGINT and SIGTERM end the watch's context instead of the process; afterwards the previous
// handling is back.
TEST(LinuxThisProcess, TheInterruptEndsTheWatchsContext) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  for (int signal : {SIGINT, SIGTERM}) {
    // Each signal gets its own watch, destroyed at the end of the iteration.
    auto watch = NewLinuxThisProcess()->WatchInterrupt();
    EXPECT_FALSE(watch->context().Err());
    ASSERT_EQ(::raise(signal), 0);
    auto [limit, cancel] = base::WithTimeout(base::Background(), 10s);
    EXPECT_FALSE(watch->context().Done().Wait(limit)) << signal;
    cancel();
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace vls::platform
