#include "agent/internal/platform/linux/registry_linux.hpp"

#include "agent/internal/platform/linux/hive_store_linux.hpp"
#include "agent/internal/platform/registry_tree.hpp"

namespace vls::platform {

std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root) {
  return NewTreeRegistry(NewFileHiveStore(platform_root / "registry"));
}

}  // namespace vls::platform
