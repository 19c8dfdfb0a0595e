// Installing the agent as the service VelistoAgent, and keeping it: first installation, the retry
// of an installation that never enrolled, upgrade, repair and removal.
//
// Each operation runs whole on the calling thread and blocks until done, in an elevated process
// (it refuses otherwise). Every operation that changes the system takes the machine-wide
// maintenance lock first (maintenance_lock.hpp) and releases it as its very last step, so a
// second one anywhere on the machine fails at once. They never talk to the running service: they
// reach it through the service manager and the data directory's files.
//
// Upgrade and Repair end once the restarted service has written in its health file that it is
// connected with the enrolled identity and the expected version, or when the time the caller's
// context gave runs out; that time is counted from the service's start (the stop, the copies and
// the manager's waits have limits of their own). They fill the MaintenanceResult on every
// return, refusals included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/internal/config/records.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/service/maintenance_result.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"

namespace vls::service {

// Uninstall's "success, with the last files deleted at the next restart"; compared by identity:
// "les derniers fichiers seront supprimés au prochain redémarrage".
extern const base::Error errDeleteOnReboot;

// First installation with the gateway's URL and CA (PEM), a token file (empty: none) and the
// setup wizard's request (nullopt: none). A failure puts back the files it had replaced and
// removes the service it created; the folders it made stay.
base::Error Install(const platform::System& system, const std::string& server_url,
                    const std::string& ca_pem, const std::filesystem::path& token_file,
                    const std::optional<config::SetupRequest>& setup);

// The second attempt on a PC whose service is installed but never enrolled: a new configuration
// and setup request, and the service restarted.
base::Error RetrySetup(const platform::System& system, const config::Config& cfg,
                       const config::SetupRequest& setup);

// Full removal: the service, the uninstall entry, the help shortcuts, the device key, the data
// and program directories. May return errDeleteOnReboot.
base::Error Uninstall(const platform::System& system);

// Whether the service VelistoAgent is registered.
bool Installed(const platform::System& system);

// Replaces the installed program by the running one (a version not older), keeping a backup,
// and puts the previous program back when the new one does not prove healthy in time.
base::Error Upgrade(const platform::System& system, const base::Context& ctx,
                    const std::string& expected_version, MaintenanceResult& result);

// Restores a damaged installation (program file, registration, recovery actions, protection of
// the data directory) without touching the identity.
base::Error Repair(const platform::System& system, const base::Context& ctx,
                   MaintenanceResult& result);

}  // namespace vls::service
