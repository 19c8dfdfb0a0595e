// The Win32 backend of HostNames: the hosts file of Windows, in the system folder
// (GetSystemDirectoryW) under drivers\etc.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/host_names.hpp"

namespace vls::platform {

std::shared_ptr<HostNames> NewWindowsHostNames();

// Where Windows keeps its hosts file: <system folder>\drivers\etc\hosts; empty when the system
// folder cannot be had.
std::filesystem::path WindowsHostsFile();

}  // namespace vls::platform
