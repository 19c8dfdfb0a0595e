// The Linux backend of the registry: hives in files under the platform root (see
// hive_store_linux.hpp for the layout and the guarantees between processes).
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "agent/internal/platform/linux/volatile_keys_linux.hpp"
#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

// The registry kept in `platform_root`/registry.
std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root);
// The same with `machine_facts` overlaid on the machine's hive and never written
// (volatile_keys_linux.hpp).
std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root,
                                           std::vector<VolatileValue> machine_facts);

}  // namespace vls::platform
