// Every facility the agent takes from the operating system, as one bundle.
//
// The program builds one System at start with NewSystem and hands each package the facilities
// it uses (a constructor argument: the interface, by reference or shared_ptr; or this bundle).
// Nothing else creates backends, so a test builds the same bundle from fakes, or from the Linux
// backends rooted in a temporary folder, and passes it in the same way.
//
// The bundle is a plain value: copy it freely; every facility in it may be used from any thread
// (see each interface for the rules of the objects it returns).
#pragma once

#include <memory>

#include "agent/internal/platform/clipboard.hpp"
#include "agent/internal/platform/code_pages.hpp"
#include "agent/internal/platform/cursors.hpp"
#include "agent/internal/platform/desktop_duplication.hpp"
#include "agent/internal/platform/desktops.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/file_protection.hpp"
#include "agent/internal/platform/firmware_tables.hpp"
#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/platform/monitors.hpp"
#include "agent/internal/platform/named_mutexes.hpp"
#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/platform/network_interfaces.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/proxy_settings.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/screen_copy.hpp"
#include "agent/internal/platform/security_center.hpp"
#include "agent/internal/platform/services.hpp"
#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/shutdown.hpp"
#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/platform/system_info.hpp"
#include "agent/internal/platform/this_process.hpp"
#include "agent/internal/platform/tokens.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/platform/volumes.hpp"
#include "agent/internal/platform/window_processes.hpp"
#include "base/result.hpp"

namespace vls::platform {

struct System {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<KeyStorage> key_storage;
  std::shared_ptr<ProxySettings> proxy_settings;
  std::shared_ptr<HostNames> host_names;
  std::shared_ptr<ServiceManager> service_manager;
  std::shared_ptr<ServiceDispatcher> service_dispatcher;
  std::shared_ptr<Volumes> volumes;
  std::shared_ptr<NetworkInterfaces> network_interfaces;
  std::shared_ptr<FirmwareTables> firmware_tables;
  std::shared_ptr<Sessions> sessions;
  std::shared_ptr<SecurityCenter> security_center;
  std::shared_ptr<CodePages> code_pages;
  std::shared_ptr<Shutdown> shutdown;
  std::shared_ptr<ThisProcess> this_process;
  // Machine-wide maintenance: named mutexes, protected folders, deletions at restart.
  std::shared_ptr<NamedMutexes> named_mutexes;
  std::shared_ptr<FileProtection> file_protection;
  // Windows and drawing: one backend behind both (it opens the display only when first asked).
  std::shared_ptr<UserInterface> user_interface;
  std::shared_ptr<Gdi> gdi;
  // The input desktop and what acts on it: synthetic input, the clipboard, its windows'
  // processes (each opens the display only when first asked).
  std::shared_ptr<InputDesktop> input_desktop;
  std::shared_ptr<SyntheticInput> synthetic_input;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<WindowProcesses> window_processes;
  // Screen capture: on a display connection of their own (opened when first asked).
  std::shared_ptr<Monitors> monitors;
  std::shared_ptr<DesktopDuplication> desktop_duplication;
  std::shared_ptr<ScreenCopy> screen_copy;
  std::shared_ptr<Cursors> cursors;
  // The media framework's H.264 encoder transform.
  std::shared_ptr<MediaFoundation> media_foundation;
  // Private pipes between the service and the children it starts.
  std::shared_ptr<NamedPipes> named_pipes;
  // Users' tokens, and the identity of processes.
  std::shared_ptr<Tokens> tokens;
  // The desktops of the interactive station and the threads attached to them: the windows,
  // GDI copies and synthetic input of a thread go to its desktop.
  std::shared_ptr<Desktops> desktops;
};

// The facilities of the platform the program was built for (the one factory of the backends).
// On Linux they keep their state under the platform root (linux/platform_root_linux.hpp), and
// the machine's hardware keys of the registry are filled from its real facts first
// (linux/hardware_keys_linux.hpp), as Windows fills them at boot.
base::Result<System> NewSystem();

}  // namespace vls::platform
