/*
 * Assembles the test platform on Windows from three sources: Win32 backends for what can be shared
 * with the machine, Linux file backends for sessions, security centre and keys, and in-memory or
 * path-only substitutes for the registry, shutdown and folders. NewSystemForTests wires them
 * together, and the path helpers tell a test where to put the files that the substitutes read. The
 * registries are held in a process-wide map, so they outlive the System objects that use them.
 */
#include <map>
#include <mutex>

#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_shutdown.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/linux/key_storage_linux.hpp"
#include "agent/internal/platform/linux/security_center_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/windows/code_pages_windows.hpp"
#include "agent/internal/platform/windows/environment_windows.hpp"
#include "agent/internal/platform/windows/firmware_tables_windows.hpp"
#include "agent/internal/platform/windows/gdi_windows.hpp"
#include "agent/internal/platform/windows/network_interfaces_windows.hpp"
#include "agent/internal/platform/windows/processes_windows.hpp"
#include "agent/internal/platform/windows/proxy_settings_windows.hpp"
#include "agent/internal/platform/windows/services_windows.hpp"
#include "agent/internal/platform/windows/system_info_windows.hpp"
#include "agent/internal/platform/windows/this_process_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"
#include "agent/internal/platform/windows/volumes_windows.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// One registry per root, so that two systems a test makes on one root (an agent started
// twice) see the same keys, as two processes see one registry.
std::shared_ptr<Registry> RegistryOf(const fs::path& root) {
  static std::mutex mu;
  static std::map<fs::path, std::shared_ptr<Registry>> registries;
  // Held over both the lookup and the creation, so two threads asking for a new root cannot each
  // make a registry.
  std::lock_guard lock(mu);
  // The key is made absolute so that a relative root and its full path find the same entry. The
  // reference points into the map: the assignment below stores the new registry there for later
  // calls.
  std::shared_ptr<Registry>& registry = registries[fs::absolute(root)];
  if (!registry) registry = std::make_shared<FakeRegistry>();
  return registry;
}

// The folders under the root, named as Windows names them.
class FoldersUnderRoot final : public KnownFolders {
 public:
  explicit FoldersUnderRoot(fs::path root) : root_(std::move(root)) {}

  // Only composes paths: nothing is created on disk, so a test that needs a folder to exist has to
  // make it.
  base::Result<fs::path> Path(KnownFolder folder) const override {
    const fs::path profile = root_ / "Users" / "user";
    // Relative on purpose, since it is appended to two bases: with root R, kPrograms is
    // R/Users/user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs, while kCommonPrograms
    // puts the same tail under R/ProgramData.
    const fs::path start_menu = fs::path("Microsoft") / "Windows" / "Start Menu" / "Programs";
    switch (folder) {
      case KnownFolder::kProgramData:
        return root_ / "ProgramData";
      case KnownFolder::kProgramFiles:
        return root_ / "Program Files";
      case KnownFolder::kWindows:
        return root_ / "Windows";
      case KnownFolder::kSystem:
        return root_ / "Windows" / "System32";
      case KnownFolder::kProfile:
        return profile;
      case KnownFolder::kRoamingAppData:
        return profile / "AppData" / "Roaming";
      case KnownFolder::kLocalAppData:
        return profile / "AppData" / "Local";
      case KnownFolder::kDesktop:
        return profile / "Desktop";
      case KnownFolder::kDocuments:
        return profile / "Documents";
      case KnownFolder::kDownloads:
        return profile / "Downloads";
      case KnownFolder::kPrograms:
        return profile / "AppData" / "Roaming" / start_menu;
      case KnownFolder::kCommonPrograms:
        return root_ / "ProgramData" / start_menu;
      case KnownFolder::kPublicDesktop:
        return root_ / "Users" / "Public" / "Desktop";
    }
    // Reached only for a value that matches no case above; it yields the root rather than an
    // error.
    return root_;
  }

  // These folders are no shell namespace's: no identifier list, as on Linux.
  std::optional<std::string> ItemIDList(const fs::path&) const override { return std::nullopt; }

 private:
  fs::path root_;
};

}  // namespace

System NewSystemForTests(const fs::path& root, std::shared_ptr<Environment> environment) {
  System system;
  system.environment = environment ? std::move(environment) : NewWindowsEnvironment();
  // Shared with any earlier System on this root, so keys left by a previous start are still there.
  system.registry = RegistryOf(root);
  system.known_folders = std::make_shared<FoldersUnderRoot>(root);
  system.system_info = NewWindowsSystemInfo();
  system.volumes = NewWindowsVolumes();
  system.network_interfaces = NewWindowsNetworkInterfaces();
  system.firmware_tables = NewWindowsFirmwareTables();
  system.sessions = NewLinuxSessions(root);
  system.security_center = NewLinuxSecurityCenter(root);
  system.processes = NewWindowsProcesses();
  // Uses the same root as NewKeyStorageForTests, so a storage made alone works on the same key
  // files as the one in the System.
  system.key_storage = NewLinuxKeyStorage(root);
  system.proxy_settings = NewWindowsProxySettings();
  // Takes its path from the helper given to tests, which keeps the reader and the writer of the
  // hosts file in agreement.
  system.host_names = NewHostsFileNames(HostsFileForTests(root));
  system.service_manager = NewWindowsServiceManager();
  system.service_dispatcher = NewWindowsServiceDispatcher();
  system.code_pages = NewWindowsCodePages();
  // New for each System, unlike the registry: two Systems on one root do not share their recorder.
  system.shutdown = std::make_shared<FakeShutdown>();
  system.this_process = NewWindowsThisProcess();
  system.user_interface = NewWindowsUserInterface();
  system.gdi = NewWindowsGdi();
  return system;
}

fs::path HostsFileForTests(const fs::path& root) { return root / "hosts"; }
fs::path SessionTableFileForTests(const fs::path& root) { return SessionTableFile(root); }
fs::path SecurityCenterFileForTests(const fs::path& root) { return SecurityCenterFile(root); }
fs::path TpmAbsentMarkerForTests(const fs::path& root) { return TpmAbsentMarker(root); }

std::shared_ptr<KeyStorage> NewKeyStorageForTests(const std::filesystem::path& root) {
  return NewLinuxKeyStorage(root);
}

}  // namespace vls::platform
