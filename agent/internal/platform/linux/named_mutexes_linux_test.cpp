/*
 * Checks that a name has one holder at a time, within one process and across two, and that it is
 * free again after a release or a kill.
 */
#include "agent/internal/platform/linux/named_mutexes_linux.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

constexpr const char* kName = "Global\\VelistoMaintenance";

TEST(LinuxNamedMutexes, OneHolderAtATimeAndFreeAgainOnRelease) {
  TempDirForTests dir;
  auto mutexes = NewLinuxNamedMutexes(dir.path());
  auto first = mutexes->TryAcquire(kName, "D:P(A;;GA;;;SY)");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  auto second = mutexes->TryAcquire(kName, "D:P(A;;GA;;;SY)");
  ASSERT_TRUE(second);
  // A busy name is a successful result with a null pointer, so the result and its pointer are
  // checked apart.
  EXPECT_FALSE(*second);
  auto other = mutexes->TryAcquire("Global\\Autre", "");
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
  // Destroys the held mutex while the result around it lives on.
  first->reset();
  auto third = mutexes->TryAcquire(kName, "");
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "mutexes" / "Global_VelistoMaintenance.lock"));
}

TEST(LinuxNamedMutexes, AHolderKilledOutrightLeavesItFree) {
  TempDirForTests dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The temporary backend is gone after this statement; the held mutex keeps the lock without
    // it.
    auto held = NewLinuxNamedMutexes(dir.path())->TryAcquire(kName, "");
    char c = held && *held ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  // Blocks until the child has tried the lock, so the next attempt cannot come too early.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  auto mutexes = NewLinuxNamedMutexes(dir.path());
  auto busy = mutexes->TryAcquire(kName, "");
  ASSERT_TRUE(busy);
  EXPECT_FALSE(*busy);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  // The kernel frees the lock as the process ends, which may be after kill() returns, so the test
  // waits for that end.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  auto free = mutexes->TryAcquire(kName, "");
  ASSERT_TRUE(free);
  EXPECT_TRUE(*free);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace vls::platform
