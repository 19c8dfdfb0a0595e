#include "agent/internal/platform/linux/processes_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/linux/desktops_linux.hpp"
#include "agent/internal/platform/linux/job_watcher_linux.hpp"
#include "agent/internal/platform/linux/suspended_start_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/sync.hpp"

extern char** environ;

namespace vls::platform {
namespace {

constexpr int kBelowNormalNice = 10;

// The descriptor number of the exit-code pipe's write end in the child.
constexpr int kExitCodeFd = 3;
// The descriptor number of a program file in the child it is started as (see ProgramFile).
constexpr int kProgramFd = 4;
// Where a program file's descriptor is moved before the spawn: above every number the child's
// file actions write, so none of them can overwrite it before it is duplicated.
constexpr int kProgramFdFloor = 10;
// More than any number with its white space needs; a longer report is not one number.
constexpr size_t kExitCodeReportLimit = 64;

// The pidfd calls go through syscall(): the glibc 2.36 header declares them without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdKill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What a process handle and the jobs holding the process share.
struct ProcessState {
  pid_t pid = -1;
  int pidfd = -1;
  int exit_code_fd = -1;  // the exit-code pipe's read end (non-blocking); closed by Reap
  // A suspended child's gate and exec report (suspended_start_linux.hpp); -1 once resumed.
  std::mutex gate_mu;
  int gate_fd = -1;
  int exec_error_fd = -1;

  std::mutex mu;
  bool ended = false;                       // guarded by mu
  uint32_t exit_code = 0;                   // guarded by mu; valid once ended
  std::optional<uint32_t> terminated_with;  // guarded by mu; the first Terminate's code
  base::Event ended_event;                  // closed once `ended` is set

  ~ProcessState() {
    CloseFd(pidfd);
    CloseFd(exit_code_fd);
    // A child never resumed ends without running its program.
    CloseFd(gate_fd);
    CloseFd(exec_error_fd);
  }

  base::Error Resume() {
    std::lock_guard<std::mutex> lock(gate_mu);
    if (gate_fd < 0) return {};
    const int err = OpenGate(gate_fd, exec_error_fd);
    if (err != 0) return FromErrno(err, "lancement du processus");
    return {};
  }

  // Records `code` as the exit code to report and sends SIGKILL; nothing when it has ended.
  base::Error Kill(uint32_t code) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ended) return {};
      if (!terminated_with) terminated_with = code;
    }
    if (PidfdKill(pidfd) != 0 && errno != ESRCH) {
      return FromErrno(errno, "arrêt du processus");
    }
    return {};
  }

  // Runs on the process's own thread: waits for the end and reaps.
  void Reap() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    std::optional<std::string> reported = ReadExitCodeReport();
    {
      std::lock_guard<std::mutex> lock(mu);
      // waitpid can only fail here when something else reaped our child (see processes.hpp);
      // the process has ended all the same, with an unknown code.
      exit_code = got == pid ? ExitCodeOfChild(status, terminated_with, reported) : 1;
      ended = true;
    }
    ended_event.Close();
  }

  // What the process wrote to its exit-code descriptor, read once and without blocking; the
  // pipe is closed afterwards. nullopt when nothing could be read.
  std::optional<std::string> ReadExitCodeReport() {
    if (exit_code_fd < 0) return std::nullopt;
    std::string report;
    char buffer[kExitCodeReportLimit + 1];
    while (report.size() <= kExitCodeReportLimit) {
      ssize_t n = ::read(exit_code_fd, buffer, sizeof buffer - report.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EOF, or EAGAIN while a descendant still holds the write end
      report.append(buffer, static_cast<size_t>(n));
    }
    CloseFd(exit_code_fd);
    if (report.empty() || report.size() > kExitCodeReportLimit) return std::nullopt;
    return report;
  }
};

// The process groups of a job.
struct JobState {
  std::mutex mu;  // held while a process is started into the job, so Terminate cannot miss it
  struct Member {
    pid_t group;
    std::weak_ptr<ProcessState> process;
  };
  std::vector<Member> members;
  std::unique_ptr<JobWatcher> watcher;  // set by SetKillOnClose

  // Caller holds mu.
  base::Error Join(pid_t group, std::weak_ptr<ProcessState> process) {
    if (watcher) {
      if (base::Error err = watcher->Watch(group)) return err;
    }
    members.push_back(Member{group, std::move(process)});
    return {};
  }
};

class LinuxJob final : public Job {
 public:
  LinuxJob() : state_(std::make_shared<JobState>()) {}
  ~LinuxJob() override {
    if (!state_->watcher) return;
    (void)Terminate(1);
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->watcher.reset();
  }

  base::Error Add(Process& process) override;

  base::Error SetKillOnClose() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->watcher) return {};
    base::Result<std::unique_ptr<JobWatcher>> watcher = JobWatcher::Start();
    if (!watcher) return watcher.error();
    for (const JobState::Member& member : state_->members) {
      if (base::Error err = (*watcher)->Watch(member.group)) return err;
    }
    state_->watcher = std::move(*watcher);
    return {};
  }

  base::Error Terminate(uint32_t exit_code) override {
    std::lock_guard<std::mutex> lock(state_->mu);
    base::Error first;
    for (const JobState::Member& member : state_->members) {
      // The code is recorded before the signal, so the leader reports it.
      if (auto process = member.process.lock()) (void)process->Kill(exit_code);
      if (::killpg(member.group, SIGKILL) != 0 && errno != ESRCH && !first) {
        first = FromErrno(errno, "arrêt du travail");
      }
    }
    return first;
  }

  const std::shared_ptr<JobState>& state() const { return state_; }

 private:
  std::shared_ptr<JobState> state_;
};

// Reads the output pipe on a thread of its own and hands each chunk to the sink.
class OutputPump {
 public:
  OutputPump(int read_fd, OutputSink sink) : read_fd_(read_fd), sink_(std::move(sink)) {}
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;
  ~OutputPump() { Stop(); }

  base::Error Start() {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return FromErrno(errno, "capture de la sortie");
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  base::Error Wait(const base::Context& ctx) {
    base::Error err;
    if (!closed_.IsClosed()) err = closed_.Wait(ctx);
    if (closed_.IsClosed()) err = base::Error();
    Stop();
    return err;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (thread_.joinable()) {
      uint64_t one = 1;
      ssize_t written = ::write(stop_fd_, &one, sizeof one);
      (void)written;  // an eventfd write of 1 cannot fail short of overflow
      thread_.join();
    }
    CloseFd(read_fd_);
    CloseFd(stop_fd_);
  }

 private:
  void Run() {
    char buffer[65536];
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) return;  // stopped: the capture ends here
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // every writer closed its end
      sink_(std::string_view(buffer, static_cast<size_t>(n)));
    }
    closed_.Close();
  }

  int read_fd_;
  int stop_fd_ = -1;
  OutputSink sink_;
  base::Event closed_;
  std::mutex stop_mu_;
  std::thread thread_;
};

class LinuxProcess final : public Process {
 public:
  LinuxProcess(std::shared_ptr<ProcessState> state, std::unique_ptr<OutputPump> pump)
      : state_(std::move(state)), pump_(std::move(pump)) {}

  uint32_t Id() const override { return static_cast<uint32_t>(state_->pid); }

  base::Result<uint32_t> Wait(const base::Context& ctx) override {
    if (!state_->ended_event.IsClosed()) {
      base::Error err = state_->ended_event.Wait(ctx);
      if (err && !state_->ended_event.IsClosed()) return base::Fail(err);
    }
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->exit_code;
  }

  std::optional<uint32_t> ExitCode() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->ended) return std::nullopt;
    return state_->exit_code;
  }

  base::Error Terminate(uint32_t exit_code) override { return state_->Kill(exit_code); }

  base::Error WaitOutput(const base::Context& ctx) override {
    return pump_ ? pump_->Wait(ctx) : base::Error();
  }

  base::Error Resume() override { return state_->Resume(); }

  const std::shared_ptr<ProcessState>& state() const { return state_; }

 private:
  std::shared_ptr<ProcessState> state_;
  std::unique_ptr<OutputPump> pump_;
};

base::Error LinuxJob::Add(Process& process) {
  auto* linux_process = dynamic_cast<LinuxProcess*>(&process);
  if (!linux_process) return ErrInvalidParameter;
  const std::shared_ptr<ProcessState>& state = linux_process->state();
  // A group can join; a process sharing its parent's group cannot leave it once it runs.
  if (::getpgid(state->pid) != state->pid) return ErrAccessDenied;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Join(state->pid, state);
}

// A program file (see processes.hpp): written through one descriptor, read and started through
// a second one opened from the first by /proc/self/fd, so no path lookup comes between the two.
class LinuxProgramFile final : public ProgramFile {
 public:
  LinuxProgramFile(std::filesystem::path path, int write_fd)
      : path_(std::move(path)), write_fd_(write_fd) {}
  ~LinuxProgramFile() override {
    CloseFd(write_fd_);
    CloseFd(read_fd_);
  }
  LinuxProgramFile(const LinuxProgramFile&) = delete;
  LinuxProgramFile& operator=(const LinuxProgramFile&) = delete;

  base::Error Write(std::string_view data) override {
    if (write_fd_ < 0) return ErrInvalidParameter;
    while (!data.empty()) {
      ssize_t n = ::write(write_fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno, "écriture du programme");
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  base::Error Seal() override {
    if (write_fd_ < 0) return ErrInvalidParameter;
    std::string self = "/proc/self/fd/" + std::to_string(write_fd_);
    int read_fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (read_fd < 0) return FromErrno(errno, "ouverture du programme");
    int rc = ::close(write_fd_);
    write_fd_ = -1;
    if (rc != 0 && errno != EINTR) {
      int saved = errno;
      ::close(read_fd);
      return FromErrno(saved, "fermeture du programme");
    }
    read_fd_ = read_fd;
    return {};
  }

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (read_fd_ < 0) return base::Fail(ErrInvalidParameter);
    for (;;) {
      ssize_t n = ::read(read_fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(FromErrno(errno, "lecture du programme"));
      return static_cast<size_t>(n);
    }
  }

  const std::filesystem::path& Path() const override { return path_; }

  // The sealed reading descriptor; -1 before the seal.
  int descriptor() const { return read_fd_; }

 private:
  std::filesystem::path path_;
  int write_fd_ = -1;
  int read_fd_ = -1;
};

// posix_spawn's inputs, kept alive until the call returns.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Sets `name` in an environment block, in place of any value it had.
void SetVariable(std::vector<std::string>& env, std::string_view name, const std::string& value) {
  const std::string prefix = std::string(name) + "=";
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
  env.push_back(prefix + value);
}

// The child's environment: the requested block, or a copy of ours, with the exit-code
// descriptor's variable set (an inherited value names another process's pipe) and, when the
// start names a desktop, that desktop as the child's starting desktop.
std::vector<std::string> ChildEnvironment(const std::optional<std::vector<std::string>>& block,
                                          const std::string& desktop) {
  std::vector<std::string> env;
  if (block) {
    env = *block;
  } else {
    for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  }
  SetVariable(env, kExitCodeFdVariable, std::to_string(kExitCodeFd));
  if (!desktop.empty()) SetVariable(env, kStartupDesktopVariable, desktop);
  return env;
}

int Check(int rc, int& first) {
  if (rc != 0 && first == 0) first = rc;
  return rc;
}

class LinuxProcesses final : public Processes {
 public:
  void WaitForExit(uint32_t id, base::Duration limit) override {
    if (id == 0) return;
    // A pidfd reads as ready once the process has ended (a zombie included).
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    if (fd < 0) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX))) < 0 &&
           errno == EINTR) {
    }
    ::close(fd);
  }

  base::Result<std::unique_ptr<Job>> CreateJob() override {
    return std::unique_ptr<Job>(std::make_unique<LinuxJob>());
  }

  base::Result<std::unique_ptr<ProgramFile>> CreateProgramFile(
      const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return base::Fail(FromErrno(errno, "création du programme"));
    // An existing file keeps its mode, and the umask may have taken bits of a new one.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0700) != 0) {
      int saved = S_ISREG(st.st_mode) ? errno : EINVAL;
      ::close(fd);
      return base::Fail(FromErrno(saved, "création du programme"));
    }
    return std::unique_ptr<ProgramFile>(std::make_unique<LinuxProgramFile>(path, fd));
  }

  base::Result<std::unique_ptr<Process>> Start(const StartRequest& request) override {
    const bool suspended = (request.creation_flags & CreationFlags::kSuspended) != 0;
    const LinuxToken* token = nullptr;
    if (request.token) {
      token = dynamic_cast<const LinuxToken*>(request.token);
      if (!token) return base::Fail(ErrInvalidParameter);
    }
    LinuxJob* job = nullptr;
    if (request.job) {
      job = dynamic_cast<LinuxJob*>(request.job);
      if (!job) return base::Fail(ErrInvalidParameter);
    }

    // A program file runs from its own descriptor, moved out of the way of the file actions.
    int program_fd = -1;
    if (request.program) {
      const auto* file = dynamic_cast<const LinuxProgramFile*>(request.program);
      if (!file || file->descriptor() < 0) return base::Fail(ErrInvalidParameter);
      program_fd = ::fcntl(file->descriptor(), F_DUPFD_CLOEXEC, kProgramFdFloor);
      if (program_fd < 0) return base::Fail(FromErrno(errno, "lancement du processus"));
    }
    struct FdCloser {
      int& fd;
      ~FdCloser() { CloseFd(fd); }
    } program_fd_closer{program_fd};

    std::vector<std::string> args;
    if (request.command_line.empty()) {
      args.push_back(request.program ? request.program->Path().string()
                                     : request.application.string());
    } else {
      args = SplitCommandLine(request.command_line);
    }
    std::string program = request.application.string();
    bool search_path = false;
    if (program_fd >= 0) {
      program = "/proc/self/fd/" + std::to_string(kProgramFd);
    } else if (program.empty()) {
      if (args.empty() || args[0].empty()) return base::Fail(ErrInvalidParameter);
      program = args[0];
      search_path = program.find('/') == std::string::npos;
    }

    // A suspended start runs the program only at its resume: what would make the exec fail
    // is found here, as the spawn finds it.
    if (suspended && !search_path && program_fd < 0 && ::access(program.c_str(), X_OK) != 0) {
      return base::Fail(FromErrno(errno, "lancement du processus"));
    }

    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = ChildEnvironment(request.environment, request.desktop);
    std::vector<char*> envp;
    for (std::string& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char** env = envp.data();

    int pipe_fds[2] = {-1, -1};
    if (request.output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      return base::Fail(FromErrno(errno, "tube de sortie"));
    }
    // Our copy of the write end is closed once the child has its own; the read end goes to
    // the pump, or is closed on failure.
    int& read_fd = pipe_fds[0];
    int& write_fd = pipe_fds[1];

    // The exit-code pipe: the child's end stays blocking (its write is tiny), ours does not,
    // so reading it never waits for a descendant that inherited the other end.
    int exit_fds[2] = {-1, -1};
    if (::pipe2(exit_fds, O_CLOEXEC) != 0 || ::fcntl(exit_fds[0], F_SETFL, O_NONBLOCK) != 0) {
      int saved = errno;
      CloseFd(exit_fds[0]);
      CloseFd(exit_fds[1]);
      CloseFd(read_fd);
      CloseFd(write_fd);
      return base::Fail(FromErrno(saved, "tube du code de sortie"));
    }
    int& exit_read_fd = exit_fds[0];
    int& exit_write_fd = exit_fds[1];

    SpawnSetup setup;
    int setup_error = 0;
    Check(::posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0),
          setup_error);
    if (request.output) {
      Check(::posix_spawn_file_actions_adddup2(&setup.actions_, write_fd, 1), setup_error);
      Check(::posix_spawn_file_actions_adddup2(&setup.actions_, write_fd, 2), setup_error);
    } else {
      Check(::posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0),
            setup_error);
      Check(::posix_spawn_file_actions_adddup2(&setup.actions_, 1, 2), setup_error);
    }
    // After the output's dup2s, which may read the descriptor this one replaces. dup2 onto
    // the same number clears FD_CLOEXEC all the same (posix_spawn's rule).
    Check(::posix_spawn_file_actions_adddup2(&setup.actions_, exit_write_fd, kExitCodeFd),
          setup_error);
    // A program file stays open, without FD_CLOEXEC, for the exec (and for an interpreter
    // that reads a script through the path the kernel gives it).
    int first_closed = kExitCodeFd + 1;
    if (program_fd >= 0) {
      Check(::posix_spawn_file_actions_adddup2(&setup.actions_, program_fd, kProgramFd),
            setup_error);
      first_closed = kProgramFd + 1;
    }
    // Descriptors that other threads opened without O_CLOEXEC must not leak into the child.
    Check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, first_closed), setup_error);
    if (!request.working_directory.empty()) {
      Check(::posix_spawn_file_actions_addchdir_np(&setup.actions_,
                                                   request.working_directory.c_str()),
            setup_error);
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigdelset(&all_signals, SIGKILL);
    sigdelset(&all_signals, SIGSTOP);
    Check(::posix_spawnattr_setsigmask(&setup.attr_, &no_signals), setup_error);
    Check(::posix_spawnattr_setsigdefault(&setup.attr_, &all_signals), setup_error);
    if (job || (request.creation_flags & CreationFlags::kNewProcessGroup)) {
      flags |= POSIX_SPAWN_SETPGROUP;
      Check(::posix_spawnattr_setpgroup(&setup.attr_, 0), setup_error);
    }
    Check(::posix_spawnattr_setflags(&setup.attr_, flags), setup_error);
    if (setup_error != 0) {
      CloseFd(read_fd);
      CloseFd(write_fd);
      CloseFd(exit_read_fd);
      CloseFd(exit_write_fd);
      return base::Fail(FromErrno(setup_error, "préparation du processus"));
    }

    // Held from the spawn until the process is a member, so a Terminate of the job either
    // comes before the process exists or finds it.
    std::unique_lock<std::mutex> job_lock;
    if (job) job_lock = std::unique_lock<std::mutex>(job->state()->mu);

    pid_t pid = -1;
    GatedStart gated;
    auto spawn = [&] {
      return search_path ? ::posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attr_,
                                          argv.data(), env)
                         : ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attr_,
                                         argv.data(), env);
    };
    int rc;
    const bool lower = (request.creation_flags & CreationFlags::kBelowNormalPriority) != 0;
    const bool take_identity = token && ::geteuid() == 0;
    if (suspended) {
      GatedChild child{.program = program,
                       .search_path = search_path,
                       .argv = argv,
                       .envp = envp,
                       .output_fd = request.output ? write_fd : -1,
                       .exit_code_fd = exit_write_fd,
                       .exit_code_fd_number = kExitCodeFd,
                       .program_fd = program_fd,
                       .program_fd_number = kProgramFd,
                       .first_closed = first_closed,
                       .working_directory = request.working_directory.string()};
      if (take_identity) child.identity = std::pair(token->user().uid, token->user().gid);
      if (lower) child.nice = std::max(::getpriority(PRIO_PROCESS, 0), kBelowNormalNice);
      base::Result<GatedStart> started = StartGated(child);
      if (!started) {
        CloseFd(write_fd);
        CloseFd(exit_write_fd);
        CloseFd(read_fd);
        CloseFd(exit_read_fd);
        return base::Fail(started.error());
      }
      gated = *started;
      pid = gated.pid;
      rc = 0;
    } else if (lower || take_identity) {
      // A child takes the nice value and the credentials of the thread that spawns it (Linux
      // keeps both per thread when they are set by the raw system calls), so a short-lived
      // thread changes its own and spawns: the program never runs a single instruction at
      // normal priority or as root, and the caller's thread keeps its own.
      std::thread spawner([&] {
        pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
        if (lower) {
          errno = 0;
          int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
          if (errno != 0) nice = 0;
          ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::max(nice, kBelowNormalNice));
        }
        if (take_identity) {
          const uid_t uid = token->user().uid;
          const gid_t gid = token->user().gid;
          if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
              ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
              ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
            rc = errno;
            return;
          }
        }
        rc = spawn();
      });
      spawner.join();
    } else {
      rc = spawn();
    }
    CloseFd(write_fd);
    CloseFd(exit_write_fd);
    if (rc != 0) {
      CloseFd(read_fd);
      CloseFd(exit_read_fd);
      return base::Fail(FromErrno(rc, "lancement du processus"));
    }

    auto state = std::make_shared<ProcessState>();
    state->pid = pid;
    state->gate_fd = gated.gate_fd;
    state->exec_error_fd = gated.exec_error_fd;
    state->exit_code_fd = exit_read_fd;
    exit_read_fd = -1;
    state->pidfd = PidfdOpen(pid);
    if (state->pidfd < 0) {
      int saved = errno;
      ::kill(pid, SIGKILL);  // still our unreaped child: the pid cannot have been reused
      std::thread([state] { state->Reap(); }).detach();
      CloseFd(read_fd);
      return base::Fail(FromErrno(saved, "suivi du processus"));
    }
    base::Error joined = job ? job->state()->Join(pid, state) : base::Error();
    if (job_lock.owns_lock()) job_lock.unlock();
    if (joined) {
      (void)state->Kill(1);
      std::thread([state] { state->Reap(); }).detach();
      CloseFd(read_fd);
      return base::Fail(joined);
    }

    // The reaper holds the state, so the process is reaped even when the handle is dropped.
    std::thread([state] { state->Reap(); }).detach();

    // A process whose identity cannot be recorded would later read as the caller's: it does
    // not run.
    if (token) {
      if (base::Error err = token->RecordProcess(static_cast<uint32_t>(pid), request.desktop)) {
        (void)state->Kill(1);
        CloseFd(read_fd);
        return base::Fail(err);
      }
    }

    std::unique_ptr<OutputPump> pump;
    if (request.output) {
      pump = std::make_unique<OutputPump>(read_fd, request.output);
      read_fd = -1;
      if (base::Error err = pump->Start()) {
        (void)state->Kill(1);
        return base::Fail(err);
      }
    }
    return std::unique_ptr<Process>(std::make_unique<LinuxProcess>(state, std::move(pump)));
  }
};

}  // namespace

uint32_t ExitCodeOfStatus(int status, std::optional<uint32_t> terminated_with) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  int signal = WTERMSIG(status);
  if (signal == SIGKILL && terminated_with) return *terminated_with;
  switch (signal) {
    case SIGINT:
      return kStatusControlCExit;
    case SIGSEGV:
    case SIGBUS:
      return kStatusAccessViolation;
    case SIGILL:
      return kStatusIllegalInstruction;
    case SIGFPE:
      return kStatusIntegerDivideByZero;
    case SIGABRT:
      return 3;
    default:
      return 1;
  }
}

std::optional<uint32_t> ParseCodeText(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  int base = 10;
  bool negative = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // from_chars would take a sign of its own: only digits here.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (number > uint64_t{1} << 31) return std::nullopt;
    return static_cast<uint32_t>(-static_cast<int64_t>(number));
  }
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(number);
}

uint32_t ExitCodeOfChild(int status, std::optional<uint32_t> terminated_with,
                         std::optional<std::string_view> reported) {
  if (WIFEXITED(status) && reported) {
    if (std::optional<uint32_t> code = ParseCodeText(*reported)) return *code;
  }
  return ExitCodeOfStatus(status, terminated_with);
}

std::shared_ptr<Processes> NewLinuxProcesses() { return std::make_shared<LinuxProcesses>(); }

}  // namespace vls::platform
