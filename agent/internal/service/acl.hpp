// The protection of the data folders: LocalSystem and the administrators alone, as owners and
// in the folders' DACL (see platform/file_protection.hpp for what that is on Linux).
#pragma once

#include <filesystem>
#include <vector>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/platform/system.hpp"
#include "base/errors.hpp"

namespace vls::service {

// Protects `folder` and all it holds; a folder that is a link is refused (ErrFolderIsLink).
base::Error restrictACL(const platform::System& system, const std::filesystem::path& folder);

// Protects the data directory: its "state" and "logs" folders and the folders of `more` that
// exist, then the base folder and all it holds. None may be a link: a link someone made
// beforehand would carry the protection, or the agent's files, where its maker chose. Any
// failure is "ACL de %s: %w" with the folder's path.
base::Error protectDataDirectory(const platform::System& system, const config::Paths& paths,
                                 const std::vector<std::filesystem::path>& more = {});

}  // namespace vls::service
