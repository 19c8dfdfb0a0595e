/*
 * Builds the test platform on Linux by forwarding to the Linux backends with the test's root. The
 * path helpers forward too, so a test writes its files at the locations those backends define, and
 * no path is spelled out twice.
 */
#include "agent/internal/platform/linux/key_storage_linux.hpp"
#include "agent/internal/platform/linux/network_settings_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/security_center_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"

namespace vls::platform {

System NewSystemForTests(const std::filesystem::path& root,
                         std::shared_ptr<Environment> environment) {
  // A null environment is passed on as it is; the choice of a default is left to NewLinuxSystem.
  return NewLinuxSystem(root, std::move(environment));
}

std::filesystem::path HostsFileForTests(const std::filesystem::path& root) {
  return HostsFile(root);
}
std::filesystem::path SessionTableFileForTests(const std::filesystem::path& root) {
  return SessionTableFile(root);
}
std::filesystem::path SecurityCenterFileForTests(const std::filesystem::path& root) {
  return SecurityCenterFile(root);
}
std::filesystem::path TpmAbsentMarkerForTests(const std::filesystem::path& root) {
  return TpmAbsentMarker(root);
}

// Makes the key storage directly, without building a whole System around it.
std::shared_ptr<KeyStorage> NewKeyStorageForTests(const std::filesystem::path& root) {
  return NewLinuxKeyStorage(root);
}

}  // namespace vls::platform
