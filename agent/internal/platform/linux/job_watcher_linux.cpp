#include "agent/internal/platform/linux/job_watcher_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// The word that makes the watcher forget the job.
constexpr int32_t kForget = 0;
constexpr int kMaxGroups = 1024;
constexpr int kWatchedFd = 3;

// The watcher's loop, in the forked child: async-signal-safe calls only.
[[noreturn]] void RunWatcher(int fd) {
  static pid_t groups[kMaxGroups];
  int count = 0;
  ::setpgid(0, 0);
  if (::dup2(fd, kWatchedFd) < 0) ::_exit(1);
  // Nobody waits on the watcher's output: it keeps none of the holder's streams.
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int std_fd = 0; std_fd < 3 && null_fd >= 0; ++std_fd) ::dup2(null_fd, std_fd);
  ::syscall(SYS_close_range, kWatchedFd + 1, ~0U, 0);
  int32_t word = 0;
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(kWatchedFd, reinterpret_cast<char*>(&word) + got, sizeof word - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got < sizeof word) continue;
    got = 0;
    if (word == kForget) ::_exit(0);
    if (count < kMaxGroups) groups[count++] = word;
  }
  for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

}  // namespace

base::Result<std::unique_ptr<JobWatcher>> JobWatcher::Start() {
  // A socket pair, so that a write to a watcher that is gone is an error and not a SIGPIPE.
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return base::Fail(FromErrno(errno, "surveillance du travail"));
  const pid_t pid = ::fork();
  if (pid == 0) RunWatcher(fds[0]);
  const int saved = errno;
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return base::Fail(FromErrno(saved, "surveillance du travail"));
  }
  return std::unique_ptr<JobWatcher>(new JobWatcher(pid, fds[1]));
}

JobWatcher::~JobWatcher() {
  const int32_t word = kForget;
  (void)::send(fd_, &word, sizeof word, MSG_NOSIGNAL);
  ::close(fd_);
  // Our child: reaped by its pid (processes.hpp), off the caller's thread.
  std::thread([pid = pid_] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

base::Error JobWatcher::Watch(pid_t group) {
  const int32_t word = static_cast<int32_t>(group);
  ssize_t n;
  while ((n = ::send(fd_, &word, sizeof word, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n != sizeof word) return FromErrno(n < 0 ? errno : EIO, "surveillance du travail");
  return {};
}

}  // namespace vls::platform
