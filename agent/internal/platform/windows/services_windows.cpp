// The service manager of the Win32 backend: every call opens its own connection to the service
// control manager and its own service handle, with the access it needs, and closes both.
#include "agent/internal/platform/windows/services_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/windows/service_handle_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

using detail::LastServiceError;
using detail::OpenServiceManager;
using detail::QueryServiceBytes;
using detail::UniqueServiceHandle;

// A service handle with the manager connection it came from.
struct OpenedService {
  // Declared before `service`, so the service handle is closed first and its connection last:
  // members are destroyed in reverse order.
  UniqueServiceHandle manager;
  UniqueServiceHandle service;
  SC_HANDLE get() const { return service.get(); }
};

// The connection asks only for the right to connect; `access` is checked on the service itself. So
// a caller without enough rights over one service fails at OpenServiceW, not at the connection.
base::Result<OpenedService> OpenNamedService(const std::string& name, DWORD access) {
  auto manager = OpenServiceManager(SC_MANAGER_CONNECT);
  if (!manager) return base::Fail(manager.error());
  UniqueServiceHandle service(OpenServiceW(manager->get(), Wide(name).c_str(), access));
  // The error is read while `manager` is still open: closing it first could replace the thread's
  // last error.
  if (!service) return base::Fail(LastServiceError());
  return OpenedService{std::move(*manager), std::move(service)};
}

// The image path the manager starts: the image and the fixed arguments as one command line.
base::Result<std::wstring> BinaryPathOf(const ServiceConfig& config) {
  // The image is element 0, where QueryConfig looks for it when it splits the line again. An image
  // and two arguments make a list of three.
  std::vector<std::string> argv = {Narrow(config.image.wstring())};
  argv.insert(argv.end(), config.arguments.begin(), config.arguments.end());
  base::Result<std::string> line = BuildCommandLine(argv);
  if (!line) return base::Fail(line.error());
  return Wide(*line);
}

// Brings a signed count into the range of a DWORD, where a plain cast would wrap: -1 becomes 0
// instead of 4294967295, and 4294967296 becomes 4294967295 instead of 0.
DWORD ClampedCount(int64_t count) {
  return static_cast<DWORD>(std::clamp<int64_t>(count, 0, std::numeric_limits<DWORD>::max()));
}

base::Error SetDescription(SC_HANDLE service, const std::string& description) {
  // An empty text removes the description.
  std::wstring text = Wide(description);
  // The structure takes a pointer to writable text, hence the local copy, which must live until
  // the call returns.
  SERVICE_DESCRIPTIONW info{text.data()};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info)) {
    return LastServiceError();
  }
  return {};
}

// A manager that knows no service SIDs refuses their level (ERROR_INVALID_LEVEL, as Wine's
// does): it gives none, which is what kNone asks for and what it reads as.
bool KnowsNoServiceSids(DWORD code) { return code == ERROR_INVALID_LEVEL; }

// A refused level counts as success for kNone alone. For another type the caller gets the error,
// since the service would otherwise run without the SID it was asked to have.
base::Error SetSidType(SC_HANDLE service, ServiceSidType type) {
  SERVICE_SID_INFO info{static_cast<DWORD>(type)};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &info)) {
    const DWORD code = GetLastError();
    if (type == ServiceSidType::kNone && KnowsNoServiceSids(code)) return {};
    return ServiceErrorFromCode(code);
  }
  return {};
}

// The answer is a structure of fixed size, so QueryServiceBytes is not needed. Reading a refused
// level as kNone lets QueryConfig succeed on a manager that knows no service SIDs.
base::Result<ServiceSidType> QuerySidType(SC_HANDLE service) {
  SERVICE_SID_INFO info{};
  DWORD needed = 0;
  if (!QueryServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO,
                            reinterpret_cast<BYTE*>(&info), sizeof info, &needed)) {
    const DWORD code = GetLastError();
    if (KnowsNoServiceSids(code)) return ServiceSidType::kNone;
    return base::Fail(ServiceErrorFromCode(code));
  }
  return static_cast<ServiceSidType>(info.dwServiceSidType);
}

// The process id is a separate parameter because SERVICE_STATUS has no field for it: Control and
// Query each find it their own way. The service type and the check point are not carried over.
ServiceStatus StatusOf(const SERVICE_STATUS& status, DWORD process_id) {
  ServiceStatus out;
  out.state = static_cast<ServiceState>(status.dwCurrentState);
  out.accepted_controls = status.dwControlsAccepted;
  out.win32_exit_code = status.dwWin32ExitCode;
  out.service_specific_exit_code = status.dwServiceSpecificExitCode;
  out.process_id = process_id;
  out.wait_hint_ms = status.dwWaitHint;
  return out;
}

// `service` must have been opened with SERVICE_QUERY_STATUS. This information level has a fixed
// size, so one call is enough.
base::Result<SERVICE_STATUS_PROCESS> QueryProcessStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return base::Fail(LastServiceError());
  }
  return status;
}

// The access a control needs.
DWORD AccessForControl(uint32_t control) {
  switch (control) {
    case ServiceControl::kStop:
      return SERVICE_STOP;
    case ServiceControl::kInterrogate:
      return SERVICE_INTERROGATE;
    // Codes that only the system sends, such as kShutdown, come here too: the handle can be
    // opened, and it is ControlService that refuses them as an invalid parameter.
    default:
      return SERVICE_USER_DEFINED_CONTROL;
  }
}

// Has no fields, so nothing is remembered between calls: what a method reports is what the manager
// says at that moment. An empty base::Error means success.
class WindowsServiceManager final : public ServiceManager {
 public:
  // Registers the service with CreateServiceW, then sets the description and the SID type, which
  // that call cannot take. A name already in use fails at CreateServiceW, before anything that
  // could change or delete the existing service.
  base::Error Create(const std::string& name, const ServiceConfig& config) override {
    auto manager = OpenServiceManager(SC_MANAGER_CREATE_SERVICE);
    if (!manager) return manager.error();
    // Built before the registration, so that a command line that cannot be built leaves nothing to
    // undo.
    auto binary = BinaryPathOf(config);
    if (!binary) return binary.error();
    // Its own process, under LocalSystem, with no group and no dependencies.
    UniqueServiceHandle service(
        CreateServiceW(manager->get(), Wide(name).c_str(), Wide(config.display_name).c_str(),
                       SERVICE_CHANGE_CONFIG | DELETE, SERVICE_WIN32_OWN_PROCESS,
                       static_cast<DWORD>(config.start_type), SERVICE_ERROR_NORMAL, binary->c_str(),
                       nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return LastServiceError();
    // A registration without its description or its SID type is not the one asked for.
    base::Error err;
    // A new service has neither a description nor a SID type, so an empty text and kNone need no
    // call here, unlike in Configure.
    if (!config.description.empty()) err = SetDescription(service.get(), config.description);
    if (!err && config.sid_type != ServiceSidType::kNone) {
      err = SetSidType(service.get(), config.sid_type);
    }
    // This undo is why the handle was opened with DELETE. The caller gets the failure that led
    // here; the result of the deletion is not reported.
    if (err) DeleteService(service.get());
    return err;
  }

  // Applies the settings in three calls: the main configuration, the description, the SID type.
  // The first failure ends the method, and the settings already applied stay.
  base::Error Configure(const std::string& name, const ServiceConfig& config) override {
    auto service = OpenNamedService(name, SERVICE_CHANGE_CONFIG);
    if (!service) return service.error();
    auto binary = BinaryPathOf(config);
    if (!binary) return binary.error();
    // Every setting the configuration does not hold (type, error control, account, group,
    // dependencies, delayed start) stays as it is.
    if (!ChangeServiceConfigW(service->get(), SERVICE_NO_CHANGE,
                              static_cast<DWORD>(config.start_type), SERVICE_NO_CHANGE,
                              binary->c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              Wide(config.display_name).c_str())) {
      return LastServiceError();
    }
    // Called for an empty description as well, to clear one set earlier; the SID type is likewise
    // written even when it is kNone.
    if (base::Error err = SetDescription(service->get(), config.description)) return err;
    return SetSidType(service->get(), config.sid_type);
  }

  // Puts together three separate queries made on the same handle; if one fails, no partial
  // configuration is returned.
  base::Result<ServiceConfig> QueryConfig(const std::string& name) override {
    auto service = OpenNamedService(name, SERVICE_QUERY_CONFIG);
    if (!service) return base::Fail(service.error());
    // The size is not known beforehand: a configuration of 1500 bytes does not fit the first
    // buffer of 1024, and is read by the second call once the buffer has grown.
    auto bytes = QueryServiceBytes([&](BYTE* buffer, DWORD size, DWORD* needed) {
      return QueryServiceConfigW(service->get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                 size, needed);
    });
    if (!bytes) return base::Fail(bytes.error());
    auto description = QueryServiceBytes([&](BYTE* buffer, DWORD size, DWORD* needed) {
      return QueryServiceConfig2W(service->get(), SERVICE_CONFIG_DESCRIPTION, buffer, size, needed);
    });
    if (!description) return base::Fail(description.error());
    auto sid_type = QuerySidType(service->get());
    if (!sid_type) return base::Fail(sid_type.error());

    // The text pointers in both structures point into these same buffers, so `bytes` and
    // `description` must outlive the copies made below.
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(bytes->data());
    const auto* text = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description->data());
    ServiceConfig out;
    if (config->lpDisplayName) out.display_name = Narrow(config->lpDisplayName);
    if (config->lpBinaryPathName) {
      std::vector<std::string> argv = SplitCommandLine(Narrow(config->lpBinaryPathName));
      // An empty list has no front and no begin() + 1; the image and the arguments then keep their
      // defaults.
      if (!argv.empty()) {
        out.image = std::filesystem::path(Wide(argv.front()));
        out.arguments.assign(argv.begin() + 1, argv.end());
      }
    }
    out.start_type = static_cast<ServiceStartType>(config->dwStartType);
    // The pointer is null when the service has no description.
    if (text->lpDescription) out.description = Narrow(text->lpDescription);
    out.sid_type = *sid_type;
    return out;
  }

  // Replaces the recovery settings as a whole in one call: actions set earlier and missing from
  // `recovery` are gone afterwards.
  base::Error SetRecovery(const std::string& name, const ServiceRecovery& recovery) override {
    // Restart actions need the right to start the service as well.
    auto service = OpenNamedService(name, SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (!service) return service.error();
    std::vector<SC_ACTION> actions;
    // The order is kept because it has a meaning: the first action answers the first failure, the
    // second the next one, and the last is repeated for later failures.
    for (const RecoveryAction& action : recovery.actions) {
      actions.push_back(
          {static_cast<SC_ACTION_TYPE>(action.type),
           ClampedCount(
               std::chrono::duration_cast<std::chrono::milliseconds>(action.delay).count())});
    }
    // Empty texts remove any reboot message and command; an empty list with a non-null array
    // removes the actions (a null array would leave them as they are).
    wchar_t no_text[] = L"";
    SC_ACTION none{};
    SERVICE_FAILURE_ACTIONSW info{};
    // The manager counts this period in whole seconds, so 1500 ms would become 1. A period too
    // long for a DWORD is clamped to 4294967295, which Windows takes as INFINITE: the failure
    // count is never reset.
    info.dwResetPeriod = ClampedCount(
        std::chrono::duration_cast<std::chrono::seconds>(recovery.reset_period).count());
    info.lpRebootMsg = no_text;
    info.lpCommand = no_text;
    info.cActions = static_cast<DWORD>(actions.size());
    // `actions` must not grow after this point, as the structure keeps a bare pointer to its
    // elements.
    info.lpsaActions = actions.empty() ? &none : actions.data();
    if (!ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS, &info)) {
      return LastServiceError();
    }
    return {};
  }

  base::Result<ServiceRecovery> QueryRecovery(const std::string& name) override {
    auto service = OpenNamedService(name, SERVICE_QUERY_CONFIG);
    if (!service) return base::Fail(service.error());
    auto bytes = QueryServiceBytes([&](BYTE* buffer, DWORD size, DWORD* needed) {
      return QueryServiceConfig2W(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer, size,
                                  needed);
    });
    if (!bytes) return base::Fail(bytes.error());
    const auto* info = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(bytes->data());
    ServiceRecovery out;
    out.reset_period = std::chrono::seconds(info->dwResetPeriod);
    // The pointer is tested before an element is read, so a service without actions gives an empty
    // list.
    for (DWORD i = 0; info->lpsaActions && i < info->cActions; ++i) {
      out.actions.push_back({static_cast<RecoveryAction::Type>(info->lpsaActions[i].Type),
                             std::chrono::milliseconds(info->lpsaActions[i].Delay)});
    }
    return out;
  }

  // Success means that the manager has started the service, not that it is running yet: a caller
  // that needs it running has to follow its state with Query.
  base::Error Start(const std::string& name, const std::vector<std::string>& arguments) override {
    auto service = OpenNamedService(name, SERVICE_START);
    if (!service) return service.error();
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) wide.push_back(Wide(argument));
    std::vector<const wchar_t*> argv;
    // A second loop, because the pointers are valid only once `wide` is complete: a later
    // push_back could move the strings and leave earlier pointers dangling.
    for (const std::wstring& argument : wide) argv.push_back(argument.c_str());
    if (!StartServiceW(service->get(), static_cast<DWORD>(argv.size()),
                       argv.empty() ? nullptr : argv.data())) {
      return LastServiceError();
    }
    return {};
  }

  // The last two parameters are ignored, since ControlService can pass on nothing but the control
  // code.
  base::Result<ServiceStatus> Control(const std::string& name, uint32_t control, uint32_t,
                                      uint32_t) override {
    // The right to query is needed besides that of the control, for the status read before sending
    // it.
    auto service = OpenNamedService(name, AccessForControl(control) | SERVICE_QUERY_STATUS);
    if (!service) return base::Fail(service.error());
    // ControlService's status carries no process id: it is the one that took the control.
    auto before = QueryProcessStatus(service->get());
    if (!before) return base::Fail(before.error());
    SERVICE_STATUS status{};
    if (!ControlService(service->get(), control, &status)) return base::Fail(LastServiceError());
    // A stopped service has no process. If process 4120 took a stop, a reply of SERVICE_STOPPED
    // gives 0, while one of SERVICE_STOP_PENDING still gives 4120.
    const bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    return StatusOf(status, stopped ? 0 : before->dwProcessId);
  }

  base::Result<ServiceStatus> Query(const std::string& name) override {
    auto service = OpenNamedService(name, SERVICE_QUERY_STATUS);
    if (!service) return base::Fail(service.error());
    auto status = QueryProcessStatus(service->get());
    if (!status) return base::Fail(status.error());
    // Repacked so that StatusOf serves both queries; the values are positional and must follow the
    // field order of SERVICE_STATUS.
    const SERVICE_STATUS plain{status->dwServiceType,
                               status->dwCurrentState,
                               status->dwControlsAccepted,
                               status->dwWin32ExitCode,
                               status->dwServiceSpecificExitCode,
                               status->dwCheckPoint,
                               status->dwWaitHint};
    return StatusOf(plain, status->dwProcessId);
  }

  // DeleteService only marks the service: it leaves the manager's database once it is stopped and
  // every open handle to it is closed. Until then its name cannot be registered again.
  base::Error Delete(const std::string& name) override {
    auto service = OpenNamedService(name, DELETE);
    if (!service) return service.error();
    if (!DeleteService(service->get())) return LastServiceError();
    return {};
  }
};

}  // namespace

std::shared_ptr<ServiceManager> NewWindowsServiceManager() {
  return std::make_shared<WindowsServiceManager>();
}

}  // namespace vls::platform
