// The files of the Linux service manager, shared by the manager (any process) and the dispatcher
// of the running service (the service's own process).
//
// Under <root>/services/<name>/:
//   registration.json  the ServiceConfig, the recovery actions and the pending-deletion mark;
//                      written by the manager
//   launch.json        the current launch: its random token, its start arguments, the process id
//                      and start time of its process; written by the manager's Start
//   status.json        the last status reported by the launch whose token it carries; written by
//                      the dispatcher, and by the manager when it finds the process gone
//   control.sock       the dispatcher's control socket while the service runs (mode 0600)
// and <root>/services/<name>.lock, flocked by the manager around changes of a registration and
// the start of a launch. Every file is replaced atomically (temporary file, fsync, rename).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/services.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform::detail {

inline constexpr const char* kServiceNameVariable = "VLS_SERVICE_NAME";
inline constexpr const char* kServiceTokenVariable = "VLS_SERVICE_TOKEN";

struct ServiceRegistration {
  ServiceConfig config;
  ServiceRecovery recovery;
  bool delete_pending = false;
};

struct ServiceLaunch {
  std::string token;  // empty: never started
  std::vector<std::string> arguments;
  uint32_t pid = 0;  // 0 while the manager is still spawning it
  uint64_t start_ticks = 0;
};

struct StoredServiceStatus {
  ServiceStatus status;
  std::string token;  // the launch that reported it
};

class ServiceStore {
 public:
  explicit ServiceStore(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path Folder(const std::string& name) const;
  std::filesystem::path ControlSocket(const std::string& name) const;

  // ErrServiceDoesNotExist when there is no registration.
  base::Result<ServiceRegistration> LoadRegistration(const std::string& name) const;
  base::Error SaveRegistration(const std::string& name, const ServiceRegistration& reg) const;
  // An empty launch when there is none.
  base::Result<ServiceLaunch> LoadLaunch(const std::string& name) const;
  base::Error SaveLaunch(const std::string& name, const ServiceLaunch& launch) const;
  // nullopt when no status was ever reported.
  base::Result<std::optional<StoredServiceStatus>> LoadStatus(const std::string& name) const;
  base::Error SaveStatus(const std::string& name, const StoredServiceStatus& status) const;
  // Removes the service's folder.
  base::Error Remove(const std::string& name) const;

  // An exclusive lock on the registration, held until the returned object is destroyed.
  class Lock {
   public:
    explicit Lock(int fd) : fd_(fd) {}
    Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lock& operator=(Lock&&) = delete;
    ~Lock();

   private:
    int fd_;
  };
  base::Result<Lock> LockService(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

// A valid service name: 1 to 256 characters, none of "/", "\\", NUL, and not "." or "..".
bool ValidServiceName(const std::string& name);

// The start time of process `pid` in clock ticks since boot (field 22 of /proc/<pid>/stat), or
// nullopt when there is no such process or it is a zombie.
std::optional<uint64_t> ProcessStartTicks(pid_t pid);

// Whether the process `pid` that started at `start_ticks` (0: unknown) is still running.
bool ProcessAlive(uint32_t pid, uint64_t start_ticks);

}  // namespace vls::platform::detail
