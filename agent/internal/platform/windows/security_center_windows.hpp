// The Win32 backend of SecurityCenter: the Security Center's product list (IWSCProductList).
#pragma once

#include <memory>

#include "agent/internal/platform/security_center.hpp"

namespace vls::platform {

std::shared_ptr<SecurityCenter> NewWindowsSecurityCenter();

}  // namespace vls::platform
