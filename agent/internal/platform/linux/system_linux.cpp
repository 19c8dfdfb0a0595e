// The factory of the Linux backends.
#include <system_error>
#include <utility>

#include "agent/internal/platform/linux/code_pages_linux.hpp"
#include "agent/internal/platform/linux/desktop/clipboard_selection_x11.hpp"
#include "agent/internal/platform/linux/desktop/notification_area_x11.hpp"
#include "agent/internal/platform/linux/desktop_routing_linux.hpp"
#include "agent/internal/platform/linux/desktops_linux.hpp"
#include "agent/internal/platform/linux/environment_linux.hpp"
#include "agent/internal/platform/linux/file_protection_linux.hpp"
#include "agent/internal/platform/linux/firmware_tables_linux.hpp"
#include "agent/internal/platform/linux/hardware_keys_linux.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/key_storage_linux.hpp"
#include "agent/internal/platform/linux/known_folders_linux.hpp"
#include "agent/internal/platform/linux/media_foundation_linux.hpp"
#include "agent/internal/platform/linux/named_mutexes_linux.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/network_interfaces_linux.hpp"
#include "agent/internal/platform/linux/network_settings_linux.hpp"
#include "agent/internal/platform/linux/os_release_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/secure_attention_linux.hpp"
#include "agent/internal/platform/linux/security_center_linux.hpp"
#include "agent/internal/platform/linux/services_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/linux/shutdown_linux.hpp"
#include "agent/internal/platform/linux/system_info_linux.hpp"
#include "agent/internal/platform/linux/this_process_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/linux/volumes_linux.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::platform {

// An empty variable gives the default root. A relative value is resolved against the current
// directory now, so a later change of directory does not move the root; if that fails, the value
// is used as given.
std::filesystem::path PlatformRoot(const Environment& environment) {
  std::string value = environment.Get(kPlatformRootVariable);
  if (value.empty()) return std::filesystem::path(kDefaultPlatformRoot);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(value, ec);
  return ec ? std::filesystem::path(value) : absolute;
}

// Builds each backend once and hands the same objects to those that depend on them. The order of
// the assignments is therefore part of the code: the registry comes before the system information
// and code pages, the processes before the service manager, and the tokens and input desktop
// before the desktops. Moving a line above one it depends on would pass a null pointer without a
// compile error.
System NewLinuxSystem(const std::filesystem::path& root, std::shared_ptr<Environment> environment,
                      std::vector<VolatileValue> machine_facts) {
  // A null environment is replaced before anything uses it, since several backends below receive
  // it.
  if (!environment) environment = NewLinuxEnvironment();
  System system;
  system.registry = NewLinuxRegistry(root, std::move(machine_facts));
  // Must stay above the next line, which moves `environment` away and leaves it null. From there
  // on the code uses `system.environment`.
  system.known_folders = NewLinuxKnownFolders(environment, root);
  system.environment = std::move(environment);
  // Sharing the registry object lets the product type follow what is written through
  // `system.registry`, since it is looked up at each call.
  system.system_info = NewLinuxSystemInfo(system.registry);
  system.volumes = NewLinuxVolumes();
  system.network_interfaces = NewLinuxNetworkInterfaces();
  system.firmware_tables = NewLinuxFirmwareTables(root);
  system.sessions = NewLinuxSessions(root);
  system.security_center = NewLinuxSecurityCenter(root);
  system.processes = NewLinuxProcesses();
  system.key_storage = NewLinuxKeyStorage(root);
  system.proxy_settings = NewLinuxProxySettings(root);
  system.host_names = NewLinuxHostNames(root);
  // Given the process backend that callers also see, instead of one of its own.
  system.service_manager = NewLinuxServiceManager(root, system.processes);
  system.service_dispatcher = NewLinuxServiceDispatcher(root);
  system.code_pages = NewLinuxCodePages(system.registry);
  system.shutdown = NewLinuxShutdown(root);
  system.this_process = NewLinuxThisProcess();
  system.named_mutexes = NewLinuxNamedMutexes(root);
  system.file_protection = NewLinuxFileProtection(root);
  system.input_desktop = NewLinuxInputDesktop(root);
  system.clipboard = NewX11Clipboard("");
  system.media_foundation = NewLinuxMediaFoundation(root);
  system.named_pipes = NewLinuxNamedPipes(root);
  system.tokens = NewLinuxTokens(root);
  // Windows, drawing, capture and input act on the calling thread's desktop.
  std::shared_ptr<LinuxDesktops> desktops =
      NewLinuxDesktops(root, system.environment, system.tokens, system.input_desktop);
  // Copied rather than moved: the next line still needs `desktops`, and both then refer to one
  // object.
  system.desktops = desktops;
  // These facilities are made together from one desktops object and then moved out of the bundle
  // into their own fields. `on_desktop` is not used after that.
  DesktopFacilities on_desktop = NewDesktopFacilities(desktops, system.input_desktop, root);
  system.user_interface = std::move(on_desktop.user_interface);
  system.gdi = std::move(on_desktop.gdi);
  system.synthetic_input = std::move(on_desktop.synthetic_input);
  system.window_processes = std::move(on_desktop.window_processes);
  system.monitors = std::move(on_desktop.monitors);
  system.desktop_duplication = std::move(on_desktop.desktop_duplication);
  system.screen_copy = std::move(on_desktop.screen_copy);
  system.cursors = std::move(on_desktop.cursors);
  // Needs the user interface, so it has to follow the move out of `on_desktop`.
  system.notification_area = NewX11NotificationArea("", system.user_interface);
  system.secure_attention = NewLinuxSecureAttention(root, system.tokens);
  return system;
}

// The entry for a real process: its own environment decides the root and then becomes the system's
// environment. Tests that need a root of their own call NewLinuxSystem directly.
base::Result<System> NewSystem() {
  std::shared_ptr<Environment> environment = NewLinuxEnvironment();
  // The facts are read afresh by each process and kept in memory, as Windows keeps them from
  // its boot: a process that only reads the registry writes nothing.
  std::vector<VolatileValue> facts = HardwareFacts();
  std::vector<VolatileValue> os = OsReleaseFacts();
  // Both sets of facts travel as one list, hardware first, which NewLinuxSystem passes to the
  // registry.
  facts.insert(facts.end(), os.begin(), os.end());
  // `environment` is copied, not moved. The order in which arguments are evaluated is not fixed,
  // so a move could leave PlatformRoot dereferencing a null pointer.
  return NewLinuxSystem(PlatformRoot(*environment), environment, std::move(facts));
}

}  // namespace vls::platform
