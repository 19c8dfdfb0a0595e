// The service side of the Linux service manager: the dispatcher that runs a service's handler
// and answers the manager's controls.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/internal/platform/linux/service_store_linux.hpp"
#include "agent/internal/platform/linux/services_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

using detail::ServiceStore;
using detail::StoredServiceStatus;

// The accept bit a control needs; 0 for a control that has none.
uint32_t AcceptBitOf(uint32_t control) {
  switch (control) {
    case ServiceControl::kStop:
      return ServiceAccept::kStop;
    case ServiceControl::kShutdown:
      return ServiceAccept::kShutdown;
    case ServiceControl::kPowerEvent:
      return ServiceAccept::kPowerEvent;
    case ServiceControl::kSessionChange:
      return ServiceAccept::kSessionChange;
    // Makes Check answer kErrorInvalidServiceControl. kInterrogate does not come this way, since
    // Check lets it through before asking for a bit.
    default:
      return 0;
  }
}

// Publishes the handler's reports in status.json, stamped with this launch and process.
class FileStatusSink final : public ServiceStatusSink {
 public:
  // Keeps a reference to the store, which must outlive the sink; Run's sink is a local that uses
  // the dispatcher's own store_.
  FileStatusSink(const ServiceStore& store, std::string name, std::string token)
      : store_(store), name_(std::move(name)), token_(std::move(token)) {}

  void Report(const ServiceStatus& status) override {
    // Held across the write as well, so that two reports reach the file in the order in which they
    // set current_. The control thread reads current_ through the same mutex.
    std::lock_guard lock(mu_);
    current_ = status;
    current_.process_id =
        status.state == ServiceState::kStopped ? 0 : static_cast<uint32_t>(::getpid());
    // A failed write leaves the manager with the previous status; the service cannot do better.
    (void)store_.SaveStatus(name_, StoredServiceStatus{current_, token_});
  }

  ServiceStatus Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  const ServiceStore& store_;
  std::string name_;
  std::string token_;
  mutable std::mutex mu_;
  ServiceStatus current_;
};

// The control socket and the thread that answers it.
class ControlServer {
 public:
  ControlServer(FileStatusSink& sink, base::Queue<ServiceChangeRequest>& requests)
      : sink_(sink), requests_(requests) {}
  // Joins the thread before the sink and the queue go away: Run declares both ahead of the server,
  // so they are destroyed after it.
  ~ControlServer() { Stop(); }

  // Opens the socket in a fixed order: bind, chmod, listen, eventfd, then the thread, which needs
  // both descriptors. A failure on the way leaves the open descriptors to Stop, which the
  // destructor calls.
  base::Error Listen(const std::filesystem::path& path) {
    path_ = path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // The terminating NUL must fit too: with the 108 bytes Linux gives sun_path, the longest path
    // accepted has 107.
    if (p.size() >= sizeof(addr.sun_path)) return ErrInvalidParameter;
    // The copy includes the NUL. The unlink that follows removes a socket file left by an earlier
    // run, on which bind would fail with EADDRINUSE.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ::unlink(p.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return FromErrno(errno, "canal de contrôle du service");
    // Only the account that runs the service (and root) may send it controls. The mode is set
    // before listen, so nobody can connect while the socket still has the umask's mode (and the
    // process-wide umask is never touched while other threads create files).
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(p.c_str(), 0600) != 0 || ::listen(listener_, 16) != 0) {
      return FromErrno(errno, "canal de contrôle du service");
    }
    // Lets Stop interrupt a poll that has no timeout.
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return FromErrno(errno, "canal de contrôle du service");
    thread_ = std::thread([this] { Serve(); });
    return {};
  }

  // Can be called repeatedly, as Run and then the destructor do: each step is guarded by a
  // joinable thread or a descriptor that is not -1. The thread is joined before the descriptors
  // are closed, because it polls them until it returns.
  void Stop() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(path_.c_str());
      listener_ = -1;
    }
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      // The wake-up is looked at before the listener, so a stop wins over a client that is
      // waiting. Serve does not read the eventfd, which therefore stays readable.
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Answer(client);
      ::close(client);
    }
  }

  // Handles one request line on the control thread, so clients are served one after the other.
  // Each recv waits at most 2 seconds.
  void Answer(int client) {
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    char c;
    // Reading ends at the newline, at 128 characters, at end of stream, or on a timeout or error;
    // whatever has arrived by then is parsed.
    while (line.size() < 128) {
      ssize_t n = ::recv(client, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line.push_back(c);
    }
    ServiceChangeRequest request;
    std::istringstream in(line);
    // Three numbers separated by spaces, in the order the manager's Control writes them. Fewer
    // than three, or a word among them, is refused.
    if (!(in >> request.control >> request.event_type >> request.session_id)) {
      Reply(client, "err " + std::to_string(kErrorInvalidParameter));
      return;
    }
    // Taken before the request is queued: the check, the handler and the reply all see this same
    // snapshot, so the reply gives the state before the handler has acted on the control.
    request.current = sink_.Current();
    uint32_t refused = Check(request);
    if (refused != 0) {
      Reply(client, "err " + std::to_string(refused));
      return;
    }
    const ServiceStatus& s = request.current;
    // The order of the fields is a contract with the manager's Control, which reads them back by
    // position.
    Reply(client,
          "ok " + std::to_string(static_cast<uint32_t>(s.state)) + " " +
              std::to_string(s.accepted_controls) + " " + std::to_string(s.win32_exit_code) + " " +
              std::to_string(s.service_specific_exit_code) + " " + std::to_string(s.process_id));
  }

  // The Windows error refusing `request`, 0 when it was queued for the handler.
  uint32_t Check(const ServiceChangeRequest& request) {
    ServiceState state = request.current.state;
    // Interrogate needs no accept bit and is allowed in any state, but is still queued for the
    // handler.
    if (request.control != ServiceControl::kInterrogate) {
      if (state == ServiceState::kStopPending || state == ServiceState::kStopped) {
        return kErrorServiceCannotAcceptCtrl;
      }
      uint32_t bit = AcceptBitOf(request.control);
      if (bit == 0 || (request.current.accepted_controls & bit) == 0) {
        return kErrorInvalidServiceControl;
      }
    }
    if (!requests_.TrySend(request)) return kErrorServiceCannotAcceptCtrl;
    return 0;
  }

  // MSG_NOSIGNAL keeps a client that has already hung up from killing the service with SIGPIPE.
  static void Reply(int client, std::string text) {
    text.push_back('\n');
    (void)!::send(client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  FileStatusSink& sink_;
  base::Queue<ServiceChangeRequest>& requests_;
  std::filesystem::path path_;
  int listener_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

class LinuxServiceDispatcher final : public ServiceDispatcher {
 public:
  LinuxServiceDispatcher(std::filesystem::path root, std::string name, std::string token)
      : store_(std::move(root)), name_(std::move(name)), token_(std::move(token)) {}

  // A process is the service only if the token from its environment equals the one in launch.json.
  // The test for an empty token matters: a service without a launch file loads with an empty
  // token, which would otherwise match.
  base::Result<bool> IsService() override {
    if (name_.empty() || token_.empty() || !detail::ValidServiceName(name_)) return false;
    auto launch = store_.LoadLaunch(name_);
    if (!launch) return base::Fail(launch.error());
    return launch->token == token_;
  }

  base::Error Run(const std::string& name, ServiceHandler& handler) override {
    auto is_service = IsService();
    if (!is_service || !*is_service || name != name_) return ErrFailedServiceControllerConnect;
    auto launch = store_.LoadLaunch(name_);
    if (!launch) return launch.error();

    // The handler gets the service name first, then the start arguments from launch.json: starting
    // "svc" with "a" and "b" gives {"svc", "a", "b"}.
    std::vector<std::string> arguments = {name_};
    arguments.insert(arguments.end(), launch->arguments.begin(), launch->arguments.end());

    // This first report carries the launch token, which is what the manager's Start waits for.
    // Start can thus return while the handler is still initialising.
    FileStatusSink sink(store_, name_, token_);
    ServiceStatus pending;
    pending.state = ServiceState::kStartPending;
    sink.Report(pending);

    base::Queue<ServiceChangeRequest> requests(16);
    ControlServer server(sink, requests);
    if (base::Error err = server.Listen(store_.ControlSocket(name_))) {
      ServiceStatus failed;
      failed.win32_exit_code = kErrorGenFailure;
      sink.Report(failed);
      return err;
    }

    // Blocks for as long as the service runs. Afterwards the control thread is joined before the
    // queue is closed, so it cannot send to a closed queue, and Stopped is published only once no
    // more controls are answered.
    ServiceHandler::Exit exit = handler.Execute(arguments, requests, sink);
    server.Stop();
    requests.Close();

    sink.Report(StoppedStatusOf(exit));

    // Delete only marks a service that is not stopped; the removal is completed here, after the
    // final report. Without the lock the folder stays, and a later Query can remove it.
    auto reg = store_.LoadRegistration(name_);
    if (reg && reg->delete_pending) {
      if (auto lock = store_.LockService(name_)) (void)store_.Remove(name_);
    }
    return {};
  }

 private:
  ServiceStore store_;
  std::string name_;
  std::string token_;
};

// Copies the value before unsetting the variable, since the pointer from getenv may not outlive
// it. Processes the service starts later do not inherit the variable. Unset and empty both give
// "".
std::string TakeVariable(const char* name) {
  const char* value = std::getenv(name);
  std::string out = value ? value : "";
  ::unsetenv(name);
  return out;
}

}  // namespace

// Consumes the two variables, so a second dispatcher made in the same process gets an empty name
// and its IsService answers false.
std::shared_ptr<ServiceDispatcher> NewLinuxServiceDispatcher(std::filesystem::path root) {
  std::string name = TakeVariable(detail::kServiceNameVariable);
  std::string token = TakeVariable(detail::kServiceTokenVariable);
  return std::make_shared<LinuxServiceDispatcher>(std::move(root), std::move(name),
                                                  std::move(token));
}

}  // namespace vls::platform
