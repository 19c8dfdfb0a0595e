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

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/system_info.hpp"
#include "base/result.hpp"

namespace vls::platform {

struct System {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<Processes> processes;
};

// The facilities of the platform the program was built for (the one factory of the backends).
// On Linux they keep their state under the platform root (linux/platform_root_linux.hpp).
base::Result<System> NewSystem();

}  // namespace vls::platform
