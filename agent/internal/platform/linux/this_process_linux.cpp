/*
 * Tells the process about itself (path, id, elevation, terminal), lowers its priority, and turns
 * SIGINT and SIGTERM into the cancelling of a context. A watch installs its signal handlers when
 * built and puts the former ones back when destroyed. Callers follow its context, which ends on a
 * signal or with the watch.
 */
#include "agent/internal/platform/linux/this_process_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// The signal handler only writes a byte to a pipe; a thread of ours reads it and cancels.
class LinuxInterruptWatch final : public InterruptWatch {
 public:
  LinuxInterruptWatch() {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    // On failure no handler is installed and no thread started; the destructor recognises this by
    // `watcher_` not being joinable.
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    // Set before the handlers are installed, so that the first signal already finds a descriptor.
    write_fd_.store(fds_[1]);
    struct sigaction action {};
    action.sa_handler = &LinuxInterruptWatch::OnSignal;
    sigemptyset(&action.sa_mask);
    // Lets many blocking system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
    // One byte is enough: the thread cancels and ends, and bytes from later signals stay unread in
    // the pipe.
    watcher_ = std::thread([this] {
      char c = 0;
      while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
      }
      cancel_();
    });
  }
  ~LinuxInterruptWatch() override {
    if (watcher_.joinable()) {
      ::sigaction(SIGINT, &old_int_, nullptr);
      ::sigaction(SIGTERM, &old_term_, nullptr);
      write_fd_.store(-1);
      // Wakes the thread from its blocking read, without which the join would wait for ever. Had a
      // signal already ended the thread, the byte is simply left unread.
      char c = 'q';
      (void)!::write(fds_[1], &c, 1);
      watcher_.join();
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
    // Also reached when no thread was started, so the context ends with its watch in that case
    // too.
    cancel_();
  }
  const base::Context& context() const override { return ctx_; }

 private:
  static void OnSignal(int) {
    // -1 means that no watch is ready or that one is closing; the signal is then dropped.
    int fd = write_fd_.load();
    if (fd >= 0) {
      char c = 's';
      (void)!::write(fd, &c, 1);
    }
  }
  // Static because a signal handler receives no object pointer. It holds one descriptor, so one
  // watch at a time can be told of signals.
  static inline std::atomic<int> write_fd_{-1};
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::thread watcher_;
};

class LinuxThisProcess final : public ThisProcess {
 public:
  base::Result<std::filesystem::path> ExecutablePath() const override {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Fail(FromErrno(ec.value(), "readlink /proc/self/exe"));
    return self;
  }
  uint32_t ProcessId() const override { return static_cast<uint32_t>(::getpid()); }
  bool IsElevated() const override { return ::geteuid() == 0; }
  void LowerPriority() const override {
    // Below normal, as the platform's processes use it: nice 10, never raised back.
    (void)::setpriority(PRIO_PROCESS, 0, std::max(10, ::getpriority(PRIO_PROCESS, 0)));
  }
  // Nothing is attached here: the answer is whether standard error is already a terminal.
  bool AttachParentConsole() const override { return ::isatty(STDERR_FILENO) == 1; }
  std::unique_ptr<InterruptWatch> WatchInterrupt() const override {
    return std::make_unique<LinuxInterruptWatch>();
  }
  // Both arguments are ignored and nothing is started.
  base::Error StartElevated(const std::filesystem::path&, const std::string&) const override {
    return ErrNotSupported;
  }
};

}  // namespace

std::shared_ptr<ThisProcess> NewLinuxThisProcess() { return std::make_shared<LinuxThisProcess>(); }

}  // namespace vls::platform
