// The platform root: the one folder under which the Linux backends keep the state that Windows
// keeps for itself (registry hives, and later the service manager's registrations, the key
// store, the session table) and the stand-ins of the Windows folders (known_folders.hpp).
//
// It is the value of VLS_PLATFORM_ROOT when that is set and not empty (a relative value is
// taken from the working directory at the time of the call), else /var/lib/vls-platform. Tests
// point it at a temporary folder, or build their backends on one directly.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/linux/volatile_keys_linux.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::platform {

inline constexpr std::string_view kPlatformRootVariable = "VLS_PLATFORM_ROOT";
inline constexpr std::string_view kDefaultPlatformRoot = "/var/lib/vls-platform";

std::filesystem::path PlatformRoot(const Environment& environment);

// The Linux backends, with their state under `root`, reading `environment` (the process's own
// when null), the registry showing `machine_facts` as Windows shows what it learns at boot.
System NewLinuxSystem(const std::filesystem::path& root,
                      std::shared_ptr<Environment> environment = nullptr,
                      std::vector<VolatileValue> machine_facts = {});

}  // namespace vls::platform
