// The functions of the Win32 service dispatcher (service_dispatcher_windows.cpp) that its tests
// call directly.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "agent/internal/platform/services.hpp"
#include "base/result.hpp"

namespace vls::platform::detail {

// The request of a control given to the handler (HandlerEx): its code, its event type, and for a
// session change the session of its WTSSESSION_NOTIFICATION; `current` is left to the caller.
ServiceChangeRequest ChangeRequestOf(DWORD control, DWORD event_type, const void* event_data);

// The name of the service whose process this is, as the service control manager tells it
// (nullopt when no service runs in this process).
base::Result<std::optional<std::string>> ServiceOfThisProcess();

}  // namespace vls::platform::detail
