// The Linux backend of the folder protection and of the deletions at restart (see
// file_protection.hpp): ownership by root and modes; deletions recorded in
// <root>/pending-deletions.txt.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/file_protection.hpp"

namespace vls::platform {

std::shared_ptr<FileProtection> NewLinuxFileProtection(const std::filesystem::path& root);

// The file where DeleteAtRestart records its requests under `root`.
std::filesystem::path PendingDeletionsFile(const std::filesystem::path& root);

}  // namespace vls::platform
