// The Win32 backend of Sessions: the terminal services API (WTSEnumerateSessionsW...).
#pragma once

#include <memory>

#include "agent/internal/platform/sessions.hpp"

namespace vls::platform {

std::shared_ptr<Sessions> NewWindowsSessions();

}  // namespace vls::platform
