// The registration of the service and its recovery actions, as installation creates them and
// repair writes them back.
#pragma once

#include <filesystem>

#include "agent/internal/platform/services.hpp"

namespace vls::service {

// Automatic start, the display name and description, the program with no arguments.
platform::ServiceConfig serviceRegistration(const std::filesystem::path& program);

// Restart after 5 s, 30 s, 60 s; the failure count reset after a day.
platform::ServiceRecovery serviceRecovery();

}  // namespace vls::service
