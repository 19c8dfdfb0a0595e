// The service dispatcher of the Win32 backend. Run hands the system's control dispatcher
// (StartServiceCtrlDispatcherW) a service table of one entry; the system then calls ServiceMain
// on a thread of its own, which registers the control handler, runs the ServiceHandler and
// reports the service stopped, while the thread of Run delivers the controls to the handler.
#include "agent/internal/platform/windows/service_dispatcher_windows.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "agent/internal/platform/windows/service_handle_windows.hpp"
#include "agent/internal/platform/windows/services_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

using detail::LastServiceError;
using detail::OpenServiceManager;

// Publishes the handler's reports through SetServiceStatus.
class SystemStatusSink final : public ServiceStatusSink {
 public:
  void Attach(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard lock(mu_);
    handle_ = handle;
  }

  void Report(const ServiceStatus& status) override {
    std::lock_guard lock(mu_);
    const bool stopped = status.state == ServiceState::kStopped;
    const bool pending =
        status.state == ServiceState::kStartPending || status.state == ServiceState::kStopPending;
    current_ = status;
    current_.process_id = stopped ? 0 : GetCurrentProcessId();
    // The check point tells the manager that a pending state makes progress.
    check_point_ = pending ? check_point_ + 1 : 0;
    SERVICE_STATUS system{};
    system.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    system.dwCurrentState = static_cast<DWORD>(status.state);
    system.dwControlsAccepted = stopped ? 0 : status.accepted_controls;
    system.dwWin32ExitCode = status.win32_exit_code;
    system.dwServiceSpecificExitCode = status.service_specific_exit_code;
    system.dwCheckPoint = check_point_;
    system.dwWaitHint = status.wait_hint_ms;
    // A refused report leaves the manager with the previous status; the service cannot do
    // better.
    if (handle_) SetServiceStatus(handle_, &system);
  }

  ServiceStatus Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  mutable std::mutex mu_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  ServiceStatus current_;
  DWORD check_point_ = 0;
};

// One run of the dispatcher, shared by Run, ServiceMain and the control handler.
struct Dispatch {
  Dispatch(std::wstring service_name, ServiceHandler& service_handler)
      : name(std::move(service_name)), handler(service_handler) {}

  void Fail(base::Error err) {
    std::lock_guard lock(mu);
    error = std::move(err);
  }
  base::Error Failure() {
    std::lock_guard lock(mu);
    return error;
  }

  std::wstring name;
  ServiceHandler& handler;
  base::Queue<ServiceChangeRequest> requests{16};
  SystemStatusSink sink;
  std::mutex mu;
  base::Error error;  // ServiceMain's failure
};

// ServiceMain has no context argument: it finds the current run here. ServiceMain keeps its own
// reference, since its thread still runs for a moment after it reported the service stopped,
// which is when Run returns.
std::mutex current_mu;
std::shared_ptr<Dispatch> current_dispatch;

DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  auto* dispatch = static_cast<Dispatch*>(context);
  ServiceChangeRequest request = detail::ChangeRequestOf(control, event_type, event_data);
  request.current = dispatch->sink.Current();
  // Refused once the handler is done (the queue is closed) or when it falls behind.
  if (!dispatch->requests.TrySend(request)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  std::shared_ptr<Dispatch> dispatch;
  {
    std::lock_guard lock(current_mu);
    dispatch = current_dispatch;
  }
  if (!dispatch) return;
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(dispatch->name.c_str(), ControlHandler, dispatch.get());
  if (!handle) {
    dispatch->Fail(FromLastError("gestionnaire de contrôle du service"));
    return;
  }
  dispatch->sink.Attach(handle);
  ServiceStatus pending;
  pending.state = ServiceState::kStartPending;
  dispatch->sink.Report(pending);

  // The service name, then the start arguments.
  std::vector<std::string> arguments;
  for (DWORD i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
  ServiceHandler::Exit exit =
      dispatch->handler.Execute(arguments, dispatch->requests, dispatch->sink);
  dispatch->requests.Close();

  dispatch->sink.Report(StoppedStatusOf(exit));
}

bool SameServiceName(const std::string& a, const std::string& b) {
  const std::wstring wide_a = Wide(a);
  const std::wstring wide_b = Wide(b);
  return CompareStringOrdinal(wide_a.c_str(), static_cast<int>(wide_a.size()), wide_b.c_str(),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

class WindowsServiceDispatcher final : public ServiceDispatcher {
 public:
  base::Result<bool> IsService() override {
    auto service = detail::ServiceOfThisProcess();
    if (!service) return base::Fail(service.error());
    return service->has_value();
  }

  base::Error Run(const std::string& name, ServiceHandler& handler) override {
    // The system's dispatcher would wait for a manager that never comes before it gives up.
    auto service = detail::ServiceOfThisProcess();
    if (service && (!*service || !SameServiceName(**service, name))) {
      return ErrFailedServiceControllerConnect;
    }
    auto dispatch = std::make_shared<Dispatch>(Wide(name), handler);
    {
      std::lock_guard lock(current_mu);
      if (current_dispatch) return ErrServiceAlreadyRunning;
      current_dispatch = dispatch;
    }
    SERVICE_TABLE_ENTRYW table[] = {{dispatch->name.data(), ServiceMain}, {nullptr, nullptr}};
    const bool dispatched = StartServiceCtrlDispatcherW(table);
    const base::Error failure = dispatched ? base::Error() : LastServiceError();
    {
      std::lock_guard lock(current_mu);
      current_dispatch.reset();
    }
    if (failure) return failure;
    return dispatch->Failure();
  }
};

}  // namespace

namespace detail {

ServiceChangeRequest ChangeRequestOf(DWORD control, DWORD event_type, const void* event_data) {
  ServiceChangeRequest request;
  request.control = control;
  request.event_type = event_type;
  if (control == SERVICE_CONTROL_SESSIONCHANGE && event_data) {
    request.session_id = static_cast<const WTSSESSION_NOTIFICATION*>(event_data)->dwSessionId;
  }
  return request;
}

base::Result<std::optional<std::string>> ServiceOfThisProcess() {
  auto manager = OpenServiceManager(SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) return base::Fail(manager.error());
  const DWORD self = GetCurrentProcessId();
  std::vector<BYTE> buffer(64 * 1024);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0;
    DWORD count = 0;
    const BOOL done = EnumServicesStatusExW(
        manager->get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
        static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
    if (!done && GetLastError() != ERROR_MORE_DATA) return base::Fail(LastServiceError());
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (entries[i].ServiceStatusProcess.dwProcessId == self) {
        return std::optional<std::string>(Narrow(entries[i].lpServiceName));
      }
    }
    if (done) return std::optional<std::string>();
    // More to come: from where the resume handle stands, in a buffer that holds at least the
    // next entry.
    if (count == 0) {
      if (needed <= buffer.size()) return base::Fail(LastServiceError());
      buffer.resize(needed);
    }
  }
}

}  // namespace detail

std::shared_ptr<ServiceDispatcher> NewWindowsServiceDispatcher() {
  return std::make_shared<WindowsServiceDispatcher>();
}

}  // namespace vls::platform
