// The factory of the Win32 backends.
#include "agent/internal/platform/system.hpp"
#include "agent/internal/platform/windows/code_pages_windows.hpp"
#include "agent/internal/platform/windows/cursors_windows.hpp"
#include "agent/internal/platform/windows/desktop_duplication_windows.hpp"
#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/environment_windows.hpp"
#include "agent/internal/platform/windows/file_protection_windows.hpp"
#include "agent/internal/platform/windows/firmware_tables_windows.hpp"
#include "agent/internal/platform/windows/gdi_windows.hpp"
#include "agent/internal/platform/windows/host_names_windows.hpp"
#include "agent/internal/platform/windows/key_storage_windows.hpp"
#include "agent/internal/platform/windows/known_folders_windows.hpp"
#include "agent/internal/platform/windows/media_foundation_windows.hpp"
#include "agent/internal/platform/windows/monitors_windows.hpp"
#include "agent/internal/platform/windows/named_mutexes_windows.hpp"
#include "agent/internal/platform/windows/named_pipes_windows.hpp"
#include "agent/internal/platform/windows/network_interfaces_windows.hpp"
#include "agent/internal/platform/windows/notification_area_windows.hpp"
#include "agent/internal/platform/windows/processes_windows.hpp"
#include "agent/internal/platform/windows/proxy_settings_windows.hpp"
#include "agent/internal/platform/windows/registry_windows.hpp"
#include "agent/internal/platform/windows/screen_copy_windows.hpp"
#include "agent/internal/platform/windows/secure_attention_windows.hpp"
#include "agent/internal/platform/windows/security_center_windows.hpp"
#include "agent/internal/platform/windows/services_windows.hpp"
#include "agent/internal/platform/windows/sessions_windows.hpp"
#include "agent/internal/platform/windows/shutdown_windows.hpp"
#include "agent/internal/platform/windows/system_info_windows.hpp"
#include "agent/internal/platform/windows/this_process_windows.hpp"
#include "agent/internal/platform/windows/tokens_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"
#include "agent/internal/platform/windows/volumes_windows.hpp"

namespace vls::platform {

// Builds the backends one by one into a System and returns it whole. No step here checks a result
// or returns an error, so a facility that the machine lacks shows up when it is used. A field
// added to System needs its line here, or it keeps its default value.
base::Result<System> NewSystem() {
  System system;
  system.environment = NewWindowsEnvironment();
  system.registry = NewWindowsRegistry();
  // Must come after the environment is set: the known folders are given that same object, and
  // moved higher this line would pass the field before it holds one.
  system.known_folders = NewWindowsKnownFolders(system.environment);
  // Counts the usable processors now, so a change of the process's affinity has to come before
  // this call to be seen in LogicalProcessorCount.
  system.system_info = NewWindowsSystemInfo();
  system.volumes = NewWindowsVolumes();
  system.network_interfaces = NewWindowsNetworkInterfaces();
  system.firmware_tables = NewWindowsFirmwareTables();
  system.sessions = NewWindowsSessions();
  system.security_center = NewWindowsSecurityCenter();
  system.processes = NewWindowsProcesses();
  system.key_storage = NewWindowsKeyStorage();
  system.proxy_settings = NewWindowsProxySettings();
  system.host_names = NewWindowsHostNames();
  system.service_manager = NewWindowsServiceManager();
  system.service_dispatcher = NewWindowsServiceDispatcher();
  system.code_pages = NewWindowsCodePages();
  system.shutdown = NewWindowsShutdown();
  system.media_foundation = NewWindowsMediaFoundation();
  system.named_pipes = NewWindowsNamedPipes();
  system.tokens = NewWindowsTokens();
  system.secure_attention = NewWindowsSecureAttention();
  // Creating it touches neither the console nor the control handlers: that waits for
  // AttachParentConsole and WatchInterrupt. The interrupt target behind the watches belongs to the
  // process, so it is shared even between two System objects.
  system.this_process = NewWindowsThisProcess();
  system.named_mutexes = NewWindowsNamedMutexes();
  system.file_protection = NewWindowsFileProtection();
  system.user_interface = NewWindowsUserInterface();
  system.gdi = NewWindowsGdi();
  system.input_desktop = NewWindowsInputDesktop();
  // Succeeds even where the system's SendInput could not be bound: the function is checked at each
  // call, which then reports zero events inserted.
  system.synthetic_input = NewWindowsSyntheticInput();
  system.clipboard = NewWindowsClipboard();
  system.window_processes = NewWindowsWindowProcesses();
  system.notification_area = NewWindowsNotificationArea();
  system.desktops = NewWindowsDesktops();
  system.monitors = NewWindowsMonitors();
  system.desktop_duplication = NewWindowsDesktopDuplication();
  system.screen_copy = NewWindowsScreenCopy();
  system.cursors = NewWindowsCursors();
  // The filled System converts to a successful Result, the only outcome this function produces.
  return system;
}

}  // namespace vls::platform
