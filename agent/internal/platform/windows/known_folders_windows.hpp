// The Win32 backend of KnownFolders: SHGetKnownFolderPath and the environment.
#pragma once

#include <memory>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/known_folders.hpp"

namespace vls::platform {

std::shared_ptr<KnownFolders> NewWindowsKnownFolders(std::shared_ptr<Environment> environment);

}  // namespace vls::platform
