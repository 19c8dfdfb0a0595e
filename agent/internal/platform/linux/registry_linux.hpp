// The Linux backend of the registry: hives in files under the platform root (see
// hive_store_linux.hpp for the layout and the guarantees between processes).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

// The registry kept in `platform_root`/registry.
std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root);

}  // namespace vls::platform
