// The Linux backend of the service manager and dispatcher (see services.hpp for the contract and
// service_store_linux.hpp for the files under the platform root).
//
// Start spawns the image through `processes` in a process group of its own, with the caller's
// environment plus VLS_SERVICE_NAME, VLS_SERVICE_TOKEN and VLS_PLATFORM_ROOT; its standard
// output and error are discarded, as a service has no console. The manager neither restarts a
// failed service nor runs its recovery actions: it records them for whoever installs the service.
//
// Controls travel as one line over the service's control socket:
//   request  "<control> <event type> <session id>\n"
//   reply    "ok <state> <accepted controls> <win32 exit code> <specific exit code> <pid>\n"
//            or "err <Windows error code>\n"
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/services.hpp"

namespace vls::platform {

std::shared_ptr<ServiceManager> NewLinuxServiceManager(std::filesystem::path root,
                                                       std::shared_ptr<Processes> processes);

// Reads VLS_SERVICE_NAME and VLS_SERVICE_TOKEN and removes them from the process environment
// (unsetenv): call it while the process has a single thread, at the start of main, as
// NewSystem does.
std::shared_ptr<ServiceDispatcher> NewLinuxServiceDispatcher(std::filesystem::path root);

}  // namespace vls::platform
