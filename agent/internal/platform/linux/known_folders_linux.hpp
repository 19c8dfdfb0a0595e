// The Linux backend of the known folders: environment variables, else folders under the
// platform root (see known_folders.hpp for the table).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/known_folders.hpp"

namespace vls::platform {

// Folders read from `environment` (which the result keeps) and, for those it does not set,
// laid out under `platform_root`.
std::shared_ptr<KnownFolders> NewLinuxKnownFolders(std::shared_ptr<const Environment> environment,
                                                   std::filesystem::path platform_root);

}  // namespace vls::platform
