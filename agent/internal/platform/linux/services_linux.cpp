// The manager side of the Linux service manager.
#include "agent/internal/platform/linux/services_linux.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/linux/service_store_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/random.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vls::platform {
namespace {

using detail::ServiceLaunch;
using detail::ServiceRegistration;
using detail::ServiceStore;
using detail::StoredServiceStatus;

// The limits, in order: how long Start waits for the first status of a launch, how long Control
// waits in each recv, and the pause between Start's looks at the status file.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kControlReplyTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The environment of a launched image: the caller's, with the service variables set.
std::vector<std::string> LaunchEnvironment(const std::string& name, const std::string& token,
                                           const std::filesystem::path& root) {
  std::vector<std::string> block;
  // Inherited copies of these are left out before the new values are added; otherwise the block
  // would hold a name twice and the child could read the caller's value.
  const std::vector<std::string> replaced = {detail::kServiceNameVariable,
                                             detail::kServiceTokenVariable, "VLS_PLATFORM_ROOT"};
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // An entry without '=' is compared whole, since substr up to npos takes everything.
    std::string key = entry.substr(0, entry.find('='));
    bool skip = false;
    for (const std::string& r : replaced) skip = skip || SameVariableName(key, r);
    if (!skip) block.push_back(std::move(entry));
  }
  block.push_back(std::string(detail::kServiceNameVariable) + "=" + name);
  block.push_back(std::string(detail::kServiceTokenVariable) + "=" + token);
  block.push_back("VLS_PLATFORM_ROOT=" + root.string());
  return block;
}

// Holds no service state of its own: each call works from the store's files, so several managers,
// in one process or many, can serve the same root. Methods that change a registration or launch
// take the service's lock first. LockService does not nest, so a method holding the lock must not
// call another that takes it.
class LinuxServiceManager final : public ServiceManager {
 public:
  LinuxServiceManager(std::filesystem::path root, std::shared_ptr<Processes> processes)
      : root_(std::move(root)), store_(root_), processes_(std::move(processes)) {}

  // Under the lock, so two creators cannot both find the name free.
  base::Error Create(const std::string& name, const ServiceConfig& config) override {
    auto lock = store_.LockService(name);
    if (!lock) return lock.error();
    auto existing = store_.LoadRegistration(name);
    if (existing) return existing->delete_pending ? ErrServiceMarkedForDelete : ErrServiceExists;
    // Only a proven absence lets the creation go on. A registration that exists but cannot be read
    // is reported, not overwritten.
    if (!base::Is(existing.error(), ErrServiceDoesNotExist)) return existing.error();
    // A folder left by an earlier registration (a launch, a status) belongs to nobody now.
    if (base::Error err = store_.Remove(name)) return err;
    ServiceRegistration reg;
    reg.config = config;
    return store_.SaveRegistration(name, reg);
  }

  base::Error Configure(const std::string& name, const ServiceConfig& config) override {
    return Change(name, [&](ServiceRegistration& reg) { reg.config = config; });
  }

  base::Result<ServiceConfig> QueryConfig(const std::string& name) override {
    auto reg = store_.LoadRegistration(name);
    if (!reg) return base::Fail(reg.error());
    return reg->config;
  }

  base::Error SetRecovery(const std::string& name, const ServiceRecovery& recovery) override {
    return Change(name, [&](ServiceRegistration& reg) { reg.recovery = recovery; });
  }

  base::Result<ServiceRecovery> QueryRecovery(const std::string& name) override {
    auto reg = store_.LoadRegistration(name);
    if (!reg) return base::Fail(reg.error());
    return reg->recovery;
  }

  // Works in two phases. Under the lock it checks the registration, records the launch and spawns
  // the image; then, without the lock, it polls status.json until the new process reports.
  base::Error Start(const std::string& name, const std::vector<std::string>& arguments) override {
    std::string token;
    std::unique_ptr<Process> process;
    {
      // The scope ends the lock before the wait, which can last 30 seconds, so other calls on this
      // service are not held up.
      auto lock = store_.LockService(name);
      if (!lock) return lock.error();
      auto reg = store_.LoadRegistration(name);
      if (!reg) return reg.error();
      if (reg->delete_pending) return ErrServiceMarkedForDelete;
      if (reg->config.start_type == ServiceStartType::kDisabled) return ErrServiceDisabled;
      auto current = QueryLocked(name, *reg);
      if (!current) return current.error();
      if (current->state != ServiceState::kStopped) return ErrServiceAlreadyRunning;

      base::Result<std::string> random = base::RandomHex(16);
      if (!random) return random.error();
      // A fresh token for each launch makes the status of an earlier one recognisable as stale.
      token = *random;
      ServiceLaunch launch{token, arguments, 0, 0};
      // Saved before the spawn, because the child's dispatcher compares its token with this file
      // as soon as it asks IsService. The process id is still 0, which QueryLocked reads as start
      // pending.
      if (base::Error err = store_.SaveLaunch(name, launch)) return err;

      // Only the image and its configured arguments go on the command line. The arguments of this
      // start travel in launch.json, from where Run hands them to the handler.
      std::vector<std::string> argv = {reg->config.image.string()};
      argv.insert(argv.end(), reg->config.arguments.begin(), reg->config.arguments.end());
      base::Result<std::string> command_line = BuildCommandLine(argv);
      if (!command_line) return command_line.error();
      StartRequest request;
      request.application = reg->config.image;
      request.command_line = *command_line;
      request.environment = LaunchEnvironment(name, token, root_);
      request.creation_flags = CreationFlags::kNewProcessGroup | CreationFlags::kNoWindow;
      auto started = processes_->Start(request);
      // Puts back an empty launch; with the token left and a process id of 0, the service would
      // read as start pending from now on.
      if (!started) {
        (void)store_.SaveLaunch(name, ServiceLaunch{});
        return started.error();
      }
      process = std::move(*started);
      launch.pid = process->Id();
      // The start time is 0 if the process has already ended or its stat file cannot be read.
      launch.start_ticks = detail::ProcessStartTicks(static_cast<pid_t>(launch.pid)).value_or(0);
      if (base::Error err = store_.SaveLaunch(name, launch)) return err;
    }

    // StartService returns once the new process has connected to the dispatcher.
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
      auto status = store_.LoadStatus(name);
      // Any status with this token counts, even Stopped: the process has reached its dispatcher.
      // Testing this before the exit code means that a service which reports and ends between two
      // polls is normally still seen as started. A status that cannot be read just leads to
      // another round.
      if (status && *status && (*status)->token == token) return {};
      if (process->ExitCode()) {
        MarkAborted(name, token);
        return FromCode(kErrorProcessAborted);
      }
      if (std::chrono::steady_clock::now() >= deadline) return ErrServiceRequestTimeout;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  // Sends one line to the dispatcher's socket and turns its one-line answer into a status or an
  // error. Success means that the control was queued, not that the handler has carried it out.
  base::Result<ServiceStatus> Control(const std::string& name, uint32_t control,
                                      uint32_t event_type, uint32_t session_id) override {
    // Also detects a process that has vanished, so its leftover socket file is not tried.
    auto status = Query(name);
    if (!status) return status;
    if (status->state == ServiceState::kStopped) return base::Fail(ErrServiceNotActive);

    std::string socket_path = store_.ControlSocket(name).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The same bound as in the dispatcher's Listen: the path and its NUL must fit.
    if (socket_path.size() >= sizeof(addr.sun_path)) return base::Fail(ErrInvalidParameter);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail(FromErrno(errno, "contrôle du service"));
    // Closes the socket on every return below.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Not listening yet (start pending) or any more (stopping).
      return base::Fail(status->state == ServiceState::kRunning ? ErrServiceNotActive
                                                                : ErrServiceCannotAcceptCtrl);
    }
    timeval tv{};
    tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kControlReplyTimeout).count();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = std::to_string(control) + " " + std::to_string(event_type) + " " +
                          std::to_string(session_id) + "\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return base::Fail(FromErrno(errno, "contrôle du service"));
    }
    std::string reply;
    char c;
    // One byte at a time up to the newline, the end of the stream or 256 characters. Only a
    // receive timeout returns from inside the loop.
    while (reply.size() < 256) {
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return base::Fail(ErrServiceRequestTimeout);
      }
      if (n <= 0 || c == '\n') break;
      reply.push_back(c);
    }
    std::istringstream in(reply);
    std::string word;
    in >> word;
    if (word == "err") {
      // Kept when the reply is a bare "err": the stream is already at its end, so the extraction
      // leaves the value alone.
      uint32_t code = kErrorGenFailure;
      in >> code;
      return base::Fail(ServiceErrorFromCode(code));
    }
    // Covers an empty reply too, when the dispatcher closes the connection without answering.
    if (word != "ok") return base::Fail(ErrServiceRequestTimeout);
    // Read in the order in which the dispatcher's Answer writes them. The wait hint is not sent
    // and keeps its default here.
    ServiceStatus out;
    uint32_t state = 0;
    in >> state >> out.accepted_controls >> out.win32_exit_code >> out.service_specific_exit_code >>
        out.process_id;
    out.state = static_cast<ServiceState>(state);
    return out;
  }

  base::Result<ServiceStatus> Query(const std::string& name) override {
    auto reg = store_.LoadRegistration(name);
    if (!reg) return base::Fail(reg.error());
    auto status = QueryLocked(name, *reg);
    // Completes a deletion that was marked while the service ran, in case its own process did not.
    // This call still returns the final status; after the removal, the next one gets
    // ErrServiceDoesNotExist.
    if (status && status->state == ServiceState::kStopped && reg->delete_pending) {
      auto lock = store_.LockService(name);
      if (lock) (void)store_.Remove(name);
    }
    return status;
  }

  base::Error Delete(const std::string& name) override {
    auto lock = store_.LockService(name);
    if (!lock) return lock.error();
    auto reg = store_.LoadRegistration(name);
    if (!reg) return reg.error();
    if (reg->delete_pending) return ErrServiceMarkedForDelete;
    auto status = QueryLocked(name, *reg);
    if (!status) return status.error();
    // A stopped service goes at once. Otherwise only the mark is saved: from then on Start,
    // Configure and SetRecovery refuse, and the folder is removed by the dispatcher when the
    // handler ends or by a later Query.
    if (status->state == ServiceState::kStopped) return store_.Remove(name);
    reg->delete_pending = true;
    return store_.SaveRegistration(name, *reg);
  }

 private:
  template <typename F>
  base::Error Change(const std::string& name, F&& change) {
    // Held from the load to the save, so that two changes cannot overwrite each other: a new
    // configuration and a new recovery set at the same time both survive.
    auto lock = store_.LockService(name);
    if (!lock) return lock.error();
    auto reg = store_.LoadRegistration(name);
    if (!reg) return reg.error();
    if (reg->delete_pending) return ErrServiceMarkedForDelete;
    change(*reg);
    return store_.SaveRegistration(name, *reg);
  }

  // The status of the current launch, with a vanished process read as aborted.
  base::Result<ServiceStatus> QueryLocked(const std::string& name, const ServiceRegistration&) {
    // Derives the state from launch.json, status.json and the process itself, in that order. Start
    // and Delete call this with the lock held, Query without it.
    auto launch = store_.LoadLaunch(name);
    if (!launch) return base::Fail(launch.error());
    auto stored = store_.LoadStatus(name);
    if (!stored) return base::Fail(stored.error());
    // Nothing was launched, or the last spawn failed. The exit codes of an earlier status are
    // kept, but the state is forced to Stopped.
    if (launch->token.empty()) {
      ServiceStatus stopped;
      if (*stored) stopped = (*stored)->status;
      stopped.state = ServiceState::kStopped;
      stopped.process_id = 0;
      return stopped;
    }
    // A status with another token belongs to an earlier launch. After a restart, an old Stopped
    // with token A is thus ignored while the launch has token B.
    bool reported = *stored && (*stored)->token == launch->token;
    // Decided before the process is checked: a service that reported its own stop keeps its exit
    // code and is not taken for aborted once its process is gone.
    if (reported && (*stored)->status.state == ServiceState::kStopped) {
      ServiceStatus s = (*stored)->status;
      s.process_id = 0;
      s.accepted_controls = 0;
      return s;
    }
    if (launch->pid == 0) {
      // The manager is between the launch record and the spawn.
      ServiceStatus pending;
      pending.state = ServiceState::kStartPending;
      return pending;
    }
    if (!detail::ProcessAlive(launch->pid, launch->start_ticks)) {
      // Recorded under the launch's token, so it replaces the last status of the vanished process.
      MarkAborted(name, launch->token);
      ServiceStatus aborted;
      aborted.win32_exit_code = kErrorProcessAborted;
      return aborted;
    }
    if (reported) return (*stored)->status;
    // The process runs but has not reported yet.
    ServiceStatus pending;
    pending.state = ServiceState::kStartPending;
    pending.process_id = launch->pid;
    return pending;
  }

  // A failed write is ignored: the next query finds the process gone again and comes back here.
  void MarkAborted(const std::string& name, const std::string& token) {
    StoredServiceStatus aborted;
    aborted.token = token;
    aborted.status.win32_exit_code = kErrorProcessAborted;
    (void)store_.SaveStatus(name, aborted);
  }

  // Must stay declared before store_, which the constructor initialises from root_ after the
  // argument has been moved into it.
  std::filesystem::path root_;
  ServiceStore store_;
  std::shared_ptr<Processes> processes_;
};

}  // namespace

std::shared_ptr<ServiceManager> NewLinuxServiceManager(std::filesystem::path root,
                                                       std::shared_ptr<Processes> processes) {
  return std::make_shared<LinuxServiceManager>(std::move(root), std::move(processes));
}

}  // namespace vls::platform
