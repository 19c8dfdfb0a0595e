// What the wizard acts on besides its window: the installation operations, the local policy's
// unattended switch, the code resolution, the data directory, the clock and the message boxes.
// The program uses RealOperations; tests hand in their own.
//
// The functions are called from the wizard's background tasks (install, retrySetup, uninstall,
// upgrade, repair, setAllowUnattended, resolve) or its UI thread (the others), never both at once
// for one function.
#pragma once

#include <functional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/service/maintenance_result.hpp"
#include "agent/internal/setupui/resolution.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::setupui {

struct Operations {
  // The built-in profile (provision::Config).
  std::function<base::Result<config::Config>()> profile;
  // A first installation with the profile's URL and CA, no token file, and the request.
  std::function<base::Error(const config::Config&, const config::SetupRequest&)> install;
  // The installation again on a PC whose service is registered but never enrolled.
  std::function<base::Error(const config::Config&, const config::SetupRequest&)> retrySetup;
  std::function<bool()> installed;                // the service is registered
  std::function<std::string()> installedVersion;  // "" when unknown
  // May return service::errDeleteOnReboot, which is a success.
  std::function<base::Error()> uninstall;
  std::function<base::Error(const base::Context&, const std::string& expected_version,
                            service::MaintenanceResult&)>
      upgrade;
  std::function<base::Error(const base::Context&, service::MaintenanceResult&)> repair;
  std::function<bool()> allowUnattended;  // the local policy's switch, read afresh
  std::function<base::Error(bool on)> setAllowUnattended;
  Resolver resolve;
  // The Windows message box (MessageBox of run.hpp by default).
  std::function<int(platform::Hwnd owner, const std::string& text, std::uint32_t flags)> messageBox;

  config::Paths paths;                              // the installed service's data directory
  const base::Clock* clock = &base::SystemClock();  // the poll's "now"
  std::string programVersion;  // this program's version (the header's pill, the versions row)
};

// The operations of the service, policy and provision packages over `system`, which must
// outlive them.
Operations RealOperations(const platform::System& system);

}  // namespace vls::setupui
