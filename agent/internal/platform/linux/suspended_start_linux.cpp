#include "agent/internal/platform/linux/suspended_start_linux.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// Above the numbers the child's own descriptors take, so that its dup2s never hit them.
constexpr int kGateFdFloor = 100;
constexpr int kExecFailedCode = 1;

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reports `err` to the parent and ends the child.
[[noreturn]] void FailChild(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(kExecFailedCode);
}

// The child's side, between the fork and the exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const GatedChild& c, int gate, int report) {
  auto fail = [report](int err) { FailChild(report, err); };
  if (c.identity) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, c.identity->second, c.identity->second, c.identity->second) != 0 ||
        ::syscall(SYS_setresuid, c.identity->first, c.identity->first, c.identity->first) != 0) {
      fail(errno);
    }
  }
  if (c.nice >= 0) ::setpriority(PRIO_PROCESS, 0, c.nice);
  if (::setpgid(0, 0) != 0) fail(errno);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail(errno);
  const int out = c.output_fd >= 0 ? c.output_fd : null_fd;
  if (::dup2(null_fd, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
      ::dup2(c.exit_code_fd, c.exit_code_fd_number) < 0) {
    fail(errno);
  }
  if (c.program_fd >= 0 && ::dup2(c.program_fd, c.program_fd_number) < 0) fail(errno);
  // Marked rather than closed: the gate and the report stay usable until the exec.
  if (::syscall(SYS_close_range, c.first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);
  if (!c.working_directory.empty() && ::chdir(c.working_directory.c_str()) != 0) fail(errno);

  char go = 0;
  ssize_t n;
  while ((n = ::read(gate, &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) ::_exit(kExecFailedCode);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (c.search_path) {
    ::execvpe(c.program.c_str(), c.argv.data(), c.envp.data());
  } else {
    ::execve(c.program.c_str(), c.argv.data(), c.envp.data());
  }
  FailChild(report, errno);
}

}  // namespace

base::Result<GatedStart> StartGated(const GatedChild& child) {
  // The gate is a socket pair, so that opening the gate of a child that has already ended is
  // an error (MSG_NOSIGNAL) and not a SIGPIPE.
  int gate[2] = {-1, -1};
  int report[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    const int saved = errno;
    for (int* fd : {&gate[0], &gate[1], &report[0], &report[1]}) CloseQuietly(*fd);
    return base::Fail(FromErrno(saved, "lancement du processus"));
  }
  // The child's ends move above its own descriptor numbers.
  for (int* fd : {&gate[0], &report[1]}) {
    const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, kGateFdFloor);
    ::close(*fd);
    *fd = high;
  }
  if (gate[0] < 0 || report[1] < 0) {
    const int saved = errno;
    for (int* fd : {&gate[0], &gate[1], &report[0], &report[1]}) CloseQuietly(*fd);
    return base::Fail(FromErrno(saved, "lancement du processus"));
  }
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(child, gate[0], report[1]);
  const int saved = errno;
  // Also here, so that the group exists as soon as the caller knows the pid.
  if (pid > 0) ::setpgid(pid, pid);
  CloseQuietly(gate[0]);
  CloseQuietly(report[1]);
  if (pid < 0) {
    CloseQuietly(gate[1]);
    CloseQuietly(report[0]);
    return base::Fail(FromErrno(saved, "lancement du processus"));
  }
  return GatedStart{pid, gate[1], report[0]};
}

int OpenGate(int& gate_fd, int& exec_error_fd) {
  const char go = 1;
  ssize_t n;
  while ((n = ::send(gate_fd, &go, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  const int write_error = n == 1 ? 0 : errno;
  CloseQuietly(gate_fd);
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    n = ::read(exec_error_fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  CloseQuietly(exec_error_fd);
  if (got == sizeof err) return err != 0 ? err : EIO;
  return write_error;
}

}  // namespace vls::platform
