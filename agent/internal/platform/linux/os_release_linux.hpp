// The running system's name and version, from os-release, where Windows keeps its own:
//
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion   ProductName     PRETTY_NAME (else NAME)
//                                                  DisplayVersion  VERSION_ID
//
// The file is lines of KEY=value, a value bare or in double or single quotes (a backslash in
// double quotes takes the next character as it is); "#" lines and others are skipped. Missing
// or empty fields give no value.
#pragma once

#include <filesystem>
#include <vector>

#include "agent/internal/platform/linux/volatile_keys_linux.hpp"

namespace vls::platform {

std::vector<VolatileValue> OsReleaseFacts(
    const std::filesystem::path& os_release = std::filesystem::path("/etc/os-release"));

}  // namespace vls::platform
