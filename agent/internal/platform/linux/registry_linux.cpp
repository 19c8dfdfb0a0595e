/*
 * Builds the registry by stacking a key tree on hive files kept in the registry folder under the
 * platform root. Volatile machine facts, when given, go in between as an overlay.
 */
#include "agent/internal/platform/linux/registry_linux.hpp"

#include <utility>

#include "agent/internal/platform/linux/hive_store_linux.hpp"
#include "agent/internal/platform/registry_tree.hpp"

namespace vls::platform {

std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root) {
  return NewTreeRegistry(NewFileHiveStore(platform_root / "registry"));
}

std::shared_ptr<Registry> NewLinuxRegistry(const std::filesystem::path& platform_root,
                                           std::vector<VolatileValue> machine_facts) {
  std::shared_ptr<HiveStore> files = NewFileHiveStore(platform_root / "registry");
  // Without facts the result is the same as from the other overload.
  if (machine_facts.empty()) return NewTreeRegistry(std::move(files));
  return NewTreeRegistry(NewVolatileOverlay(std::move(files), std::move(machine_facts)));
}

}  // namespace vls::platform
