// The backups of the installed program that each upgrade makes, in the data directory's
// "backups" folder: "vls-agent-<UTC stamp>.exe", the stamp being YYYYMMDDTHHMMSS.nnnnnnnnn.
// None is ever deleted but with the data folder: the oldest is the only copy of the program
// first installed.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::service {

// "vls-agent-20261214T105512.000123400.exe" for that instant (taken in UTC).
std::string backupName(base::Time at);

}  // namespace vls::service
