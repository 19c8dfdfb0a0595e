// The factory of the Linux backends.
#include <system_error>

#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/known_folders_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/system_info_linux.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::platform {

std::filesystem::path PlatformRoot(const Environment& environment) {
  std::string value = environment.Get(kPlatformRootVariable);
  if (value.empty()) return std::filesystem::path(kDefaultPlatformRoot);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(value, ec);
  return ec ? std::filesystem::path(value) : absolute;
}

System NewLinuxSystem(const std::filesystem::path& root, std::shared_ptr<Environment> environment) {
  if (!environment) environment = NewLinuxEnvironment();
  System system;
  system.registry = NewLinuxRegistry(root);
  system.known_folders = NewLinuxKnownFolders(environment, root);
  system.environment = std::move(environment);
  system.system_info = NewLinuxSystemInfo();
  system.processes = NewLinuxProcesses();
  return system;
}

base::Result<System> NewSystem() {
  std::shared_ptr<Environment> environment = NewLinuxEnvironment();
  return NewLinuxSystem(PlatformRoot(*environment), environment);
}

}  // namespace vls::platform
