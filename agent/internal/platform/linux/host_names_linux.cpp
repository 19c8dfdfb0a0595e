/*
 * Places the hosts file at network/hosts under the platform root and hands that path to
 * NewHostsFileNames.
 */
#include "agent/internal/platform/linux/network_settings_linux.hpp"

namespace vls::platform {

namespace fs = std::filesystem;

fs::path HostsFile(const fs::path& root) { return root / "network" / "hosts"; }

std::shared_ptr<HostNames> NewLinuxHostNames(const fs::path& root) {
  return NewHostsFileNames(HostsFile(root));
}

}  // namespace vls::platform
