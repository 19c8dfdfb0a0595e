// The simulated integrity labels of processes: <root>/integrity/<process id> holds the level as
// a number, decimal or hexadecimal after "0x" (see window_processes.hpp).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace vls::platform {

std::filesystem::path IntegrityLabelFile(const std::filesystem::path& root, uint32_t pid);

// Process `pid`'s level: medium without a label; ErrNotExist for a process that does not
// exist, ErrAccessDenied for a label that cannot be read as a level.
base::Result<uint32_t> ReadIntegrityLabel(const std::filesystem::path& root, uint32_t pid);

}  // namespace vls::platform
