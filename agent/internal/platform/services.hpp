// Services: the service control manager (registrations, start, controls, status, removal) and
// the service dispatcher that a service process hands its control handler to.
//
// The facility thinks as Windows does. A service is registered under a name with a display
// name, the program it runs (its image) with fixed arguments, a start type and recovery actions.
// Starting it runs the image as a service process; that process hands its handler to the
// dispatcher (ServiceDispatcher::Run), which feeds the handler the controls sent through the
// manager (stop, shutdown, interrogate, power events, session changes) and publishes the status
// the handler reports. When the handler returns, the dispatcher reports the service stopped with
// the handler's exit code.
//
// Linux backend (linux/services_linux.hpp): registrations live under the platform root in
// services/<name>/ ("registration.json", "launch.json", "status.json"); the dispatcher of the
// running service listens on the Unix socket services/<name>/control.sock (mode 0600), and the
// manager delivers each control over it. A started image receives, in its environment,
// VLS_SERVICE_NAME (the service name), VLS_SERVICE_TOKEN (a random token of this launch, also
// kept in launch.json) and VLS_PLATFORM_ROOT (the manager's root): that is how it learns that the
// manager started it (ServiceDispatcher::IsService). The dispatcher takes both service variables
// out of the process environment when it is made, so that the processes the service starts never
// believe they were started by the manager themselves.
//
// Windows backend (windows/services_windows.hpp): the system's service control manager. Only the
// system itself sends Shutdown, power events and session changes: the manager's Control gives
// them ErrInvalidParameter there, as ControlService does, while the Linux manager delivers them
// to stand in for the system.
//
// Thread safety: every method may be called from any thread; any number of processes may use
// the manager of one root at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::platform {

// Windows error codes of the service manager.
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;    // ERROR_INVALID_SERVICE_CONTROL
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;    // ERROR_SERVICE_REQUEST_TIMEOUT
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;    // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr uint32_t kErrorServiceDisabled = 1058;          // ERROR_SERVICE_DISABLED
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;      // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
inline constexpr uint32_t kErrorServiceNotActive = 1062;         // ERROR_SERVICE_NOT_ACTIVE
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;  // ...CONTROLLER_CONNECT
inline constexpr uint32_t kErrorServiceSpecificError = 1066;    // ERROR_SERVICE_SPECIFIC_ERROR
inline constexpr uint32_t kErrorProcessAborted = 1067;          // ERROR_PROCESS_ABORTED
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;  // ERROR_SERVICE_MARKED_FOR_DELETE
inline constexpr uint32_t kErrorServiceExists = 1073;           // ERROR_SERVICE_EXISTS

// Sentinels, compared with base::Is; each is a SystemError with the code above.
extern const base::Error ErrServiceDoesNotExist;
extern const base::Error ErrServiceExists;
extern const base::Error ErrServiceAlreadyRunning;
extern const base::Error ErrServiceNotActive;
extern const base::Error ErrServiceCannotAcceptCtrl;
extern const base::Error ErrInvalidServiceControl;
extern const base::Error ErrServiceMarkedForDelete;
extern const base::Error ErrServiceDisabled;
extern const base::Error ErrServiceRequestTimeout;
// ServiceDispatcher::Run in a process that the manager did not start.
extern const base::Error ErrFailedServiceControllerConnect;

// The error of a Windows code of the service manager: the sentinel above when the code has one,
// else FromCode (system_error.hpp).
base::Error ServiceErrorFromCode(uint32_t code);

// SERVICE_*_START.
enum class ServiceStartType : uint32_t {
  kAutomatic = 2,
  kManual = 3,
  kDisabled = 4,
};

// SERVICE_SID_TYPE_*: which SID of its own the system adds to the service process's token.
enum class ServiceSidType : uint32_t {
  kNone = 0,
  kUnrestricted = 1,
  kRestricted = 3,
};

// SERVICE_STOPPED ... SERVICE_RUNNING.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// Control codes (SERVICE_CONTROL_*).
struct ServiceControl {
  static constexpr uint32_t kStop = 0x01;
  static constexpr uint32_t kInterrogate = 0x04;
  static constexpr uint32_t kShutdown = 0x05;
  static constexpr uint32_t kPowerEvent = 0x0D;
  static constexpr uint32_t kSessionChange = 0x0E;
};

// Accepted-controls bits (SERVICE_ACCEPT_*).
struct ServiceAccept {
  static constexpr uint32_t kStop = 0x01;
  static constexpr uint32_t kShutdown = 0x04;
  static constexpr uint32_t kPowerEvent = 0x40;
  static constexpr uint32_t kSessionChange = 0x80;
};

// Event types that come with a power event (PBT_*).
inline constexpr uint32_t kPowerBroadcastSuspend = 0x04;          // PBT_APMSUSPEND
inline constexpr uint32_t kPowerBroadcastResumeAutomatic = 0x12;  // PBT_APMRESUMEAUTOMATIC (18)

// Event types that come with a session change (WTS_*).
inline constexpr uint32_t kWtsSessionLogon = 0x5;
inline constexpr uint32_t kWtsSessionLogoff = 0x6;
inline constexpr uint32_t kWtsSessionLock = 0x7;
inline constexpr uint32_t kWtsSessionUnlock = 0x8;

// One recovery action (SC_ACTION) taken when the service process ends without reporting
// SERVICE_STOPPED. The Linux manager keeps them for the installation to read back; it does not
// restart services by itself (nothing on this machine plays the part of the system's own
// supervision loop).
struct RecoveryAction {
  enum class Type : uint32_t { kNone = 0, kRestart = 1, kReboot = 2, kRunCommand = 3 };
  Type type = Type::kNone;
  base::Duration delay{0};

  friend bool operator==(const RecoveryAction&, const RecoveryAction&) = default;
};

// SERVICE_FAILURE_ACTIONS.
struct ServiceRecovery {
  base::Duration reset_period{0};  // after this span without failure the count starts again
  std::vector<RecoveryAction> actions;

  friend bool operator==(const ServiceRecovery&, const ServiceRecovery&) = default;
};

// What a registration holds.
struct ServiceConfig {
  std::string display_name;
  std::filesystem::path image;         // the program the service runs
  std::vector<std::string> arguments;  // fixed arguments after the image in its command line
  ServiceStartType start_type = ServiceStartType::kManual;
  std::string description;
  ServiceSidType sid_type = ServiceSidType::kNone;

  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// SERVICE_STATUS.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t accepted_controls = 0;
  // The exit code once stopped: 0, a Windows error code, or kErrorServiceSpecificError with the
  // code in `service_specific_exit_code`.
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t process_id = 0;  // 0 while stopped
  uint32_t wait_hint_ms = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Registers a new service; ErrServiceExists when the name is taken.
  virtual base::Error Create(const std::string& name, const ServiceConfig& config) = 0;
  // Replaces the registration of an existing service (takes effect at its next start).
  virtual base::Error Configure(const std::string& name, const ServiceConfig& config) = 0;
  virtual base::Result<ServiceConfig> QueryConfig(const std::string& name) = 0;
  virtual base::Error SetRecovery(const std::string& name, const ServiceRecovery& recovery) = 0;
  virtual base::Result<ServiceRecovery> QueryRecovery(const std::string& name) = 0;

  // Starts the service and returns once its process has connected to the dispatcher (its first
  // status report), as StartService does. `arguments` reach the handler's Execute after the
  // service name. Errors: ErrServiceDoesNotExist, ErrServiceAlreadyRunning, ErrServiceDisabled,
  // ErrServiceMarkedForDelete, the process's start error, ErrServiceRequestTimeout when the
  // process did not connect within 30 s, a SystemError kErrorProcessAborted when it ended first
  // (the Windows manager may report such an end as ErrServiceRequestTimeout as well).
  virtual base::Error Start(const std::string& name,
                            const std::vector<std::string>& arguments = {}) = 0;

  // Sends a control and returns the status the service had once it took it. `event_type` and
  // `session_id` go with power events and session changes. Errors: ErrServiceNotActive (not
  // running), ErrServiceCannotAcceptCtrl (stopping, or its control queue is full),
  // ErrInvalidServiceControl (a control it does not accept), ErrInvalidParameter (on Windows, a
  // control that only the system sends).
  virtual base::Result<ServiceStatus> Control(const std::string& name, uint32_t control,
                                              uint32_t event_type = 0, uint32_t session_id = 0) = 0;
  // The current status. A process that ended without reporting SERVICE_STOPPED reads as stopped
  // with kErrorProcessAborted.
  virtual base::Result<ServiceStatus> Query(const std::string& name) = 0;

  // Removes the registration: at once when the service is stopped, otherwise once it stops
  // (meanwhile Start and Configure give ErrServiceMarkedForDelete).
  virtual base::Error Delete(const std::string& name) = 0;
};

// Polls `manager` until the service reaches `state` or `ctx` ends (its error, then).
base::Result<ServiceStatus> WaitForServiceState(ServiceManager& manager, const base::Context& ctx,
                                                const std::string& name, ServiceState state);

// A control delivered to a running service (svc.ChangeRequest).
struct ServiceChangeRequest {
  uint32_t control = 0;
  uint32_t event_type = 0;  // power event or session change type
  uint32_t session_id = 0;  // session change only
  ServiceStatus current;    // the status reported last, for Interrogate
};

// Where a handler reports its status. Any thread; reports take effect in call order.
class ServiceStatusSink {
 public:
  virtual ~ServiceStatusSink() = default;
  virtual void Report(const ServiceStatus& status) = 0;
};

// The service's control handler (svc.Handler). Execute runs on a thread of the dispatcher's (on
// Linux the one that called ServiceDispatcher::Run, on Windows the one the system starts for the
// service) and returns when the service is done; the dispatcher then reports SERVICE_STOPPED
// with the result: `service_specific` false gives `exit_code` as the Windows exit code, true
// gives kErrorServiceSpecificError with `exit_code` as the specific code.
class ServiceHandler {
 public:
  struct Exit {
    bool service_specific = false;
    uint32_t exit_code = 0;
  };
  virtual ~ServiceHandler() = default;
  // `arguments`: the service name, then the start arguments. `requests`: the controls, in
  // order; the dispatcher closes it after Execute returns.
  virtual Exit Execute(const std::vector<std::string>& arguments,
                       base::Queue<ServiceChangeRequest>& requests, ServiceStatusSink& status) = 0;
};

// The SERVICE_STOPPED status that a dispatcher reports once Execute returned `exit`.
ServiceStatus StoppedStatusOf(const ServiceHandler::Exit& exit);

class ServiceDispatcher {
 public:
  virtual ~ServiceDispatcher() = default;
  // Whether this process was started by the service manager as a service. An error means the
  // question could not be answered (the caller then runs as a console program).
  virtual base::Result<bool> IsService() = 0;
  // Connects to the manager as the service `name` and runs `handler` until it returns, then
  // reports the service stopped. ErrFailedServiceControllerConnect when the process was not
  // started as that service.
  virtual base::Error Run(const std::string& name, ServiceHandler& handler) = 0;
};

}  // namespace vls::platform
