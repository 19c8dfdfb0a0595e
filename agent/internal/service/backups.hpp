// The backups of the installed program that each upgrade makes, in the data directory's
// "backups" folder: "vls-agent-<UTC stamp>.exe", the stamp being YYYYMMDDTHHMMSS.nnnnnnnnn.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::service {

// How many backups a successful upgrade leaves.
inline constexpr size_t kBackupsKept = 3;

// "vls-agent-20261214T105512.000123400.exe" for that instant (taken in UTC).
std::string backupName(base::Time at);

// Deletes the backups of `folder` but the kBackupsKept newest (by their stamps); other files
// stay. The first failed deletion is returned.
base::Error pruneBackups(const std::filesystem::path& folder);

}  // namespace vls::service
