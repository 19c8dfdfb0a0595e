// The Win32 backend of ProxySettings: WinHTTP proxy settings.
#pragma once

#include <memory>

#include "agent/internal/platform/proxy_settings.hpp"

namespace vls::platform {

std::shared_ptr<ProxySettings> NewWindowsProxySettings();

}  // namespace vls::platform
