// The Win32 backends of the service manager (OpenSCManagerW, CreateServiceW,
// ChangeServiceConfig2W...) and of the service dispatcher (StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus).
#pragma once

#include <memory>

#include "agent/internal/platform/services.hpp"

namespace vls::platform {

std::shared_ptr<ServiceManager> NewWindowsServiceManager();
std::shared_ptr<ServiceDispatcher> NewWindowsServiceDispatcher();

}  // namespace vls::platform
