// The agent's entry in the list of installed applications (the uninstall key under
// HKEY_LOCAL_MACHINE, 64-bit view).
#pragma once

#include <filesystem>
#include <string>

#include "agent/internal/platform/system.hpp"
#include "base/errors.hpp"

namespace vls::service {

// Creates or opens the entry and writes its seven texts (DisplayName, Publisher, URLInfoAbout,
// DisplayVersion = `version`, DisplayIcon = `program`, InstallLocation = its folder,
// UninstallString = the quoted path and " uninstall") and its three numbers (NoModify 1,
// NoRepair 1, EstimatedSize = the program's size in KiB, rounded down; 0 when it cannot be
// read). The first failed write is returned; values written before it stay.
base::Error registerUninstallVersion(const platform::System& system,
                                     const std::filesystem::path& program,
                                     const std::string& version);

// The entry's DisplayVersion, or "" when the key or the value cannot be read.
std::string InstalledVersion(const platform::System& system);

// Deletes the entry's key.
base::Error deleteUninstallEntry(const platform::System& system);

}  // namespace vls::service
