// Repair: the program file, the registration, the recovery actions and the protection put
// right, the identity untouched.
#include <system_error>

#include "agent/internal/config/load.hpp"
#include "agent/internal/service/acl.hpp"
#include "agent/internal/service/file_ops.hpp"
#include "agent/internal/service/health_wait.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/maintenance_lock.hpp"
#include "agent/internal/service/names.hpp"
#include "agent/internal/service/registration.hpp"
#include "agent/internal/service/stop_wait.hpp"
#include "agent/internal/service/uninstall_entry.hpp"
#include "agent/internal/version/version.hpp"
#include "base/clock.hpp"

namespace vls::service {

namespace fs = std::filesystem;

namespace {

// The program file put back from the running program when it is missing; true when it was.
base::Result<bool> RestoreProgram(const platform::System& system, const fs::path& target) {
  std::error_code ec;
  fs::file_status st = fs::status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::Fail(FileError(ec, target));
  if (fs::exists(st)) return false;
  base::Result<fs::path> running = system.this_process->ExecutablePath();
  if (!running) return base::Fail(running.error());
  if (samePath(*running, target)) {
    return base::Fail(base::New("programme absent : ouvrez un installateur téléchargé"));
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::Fail(FileError(ec, target.parent_path()));
  if (base::Error err = copyFile(*running, target)) return base::Fail(err);
  return true;
}

// The registration created again, or rewritten with the start type, image, display name and
// description of an installation (every other setting kept as read).
base::Error RestoreRegistration(const platform::System& system, const fs::path& target) {
  platform::ServiceManager& manager = *system.service_manager;
  base::Result<platform::ServiceConfig> current = manager.QueryConfig(kServiceName);
  if (!current) {
    if (base::Is(current.error(), platform::ErrServiceDoesNotExist)) {
      return manager.Create(kServiceName, serviceRegistration(target));
    }
    return current.error();
  }
  if (base::Error err = stopAndWait(system, kServiceName)) return err;
  base::Result<platform::ServiceConfig> read = manager.QueryConfig(kServiceName);
  if (!read) return read.error();
  platform::ServiceConfig fixed = *read;
  platform::ServiceConfig wanted = serviceRegistration(target);
  fixed.start_type = wanted.start_type;
  fixed.image = wanted.image;
  fixed.arguments = wanted.arguments;
  fixed.display_name = wanted.display_name;
  fixed.description = wanted.description;
  return manager.Configure(kServiceName, fixed);
}

base::Error RepairLocked(const platform::System& system, const base::Context& ctx,
                         std::optional<base::Duration> budget, MaintenanceResult& result) {
  const config::Paths paths = config::ServicePaths(*system.environment);
  base::Result<config::State> state = config::LoadState(paths);
  if (!state) {
    return base::New(
        "ce poste n'est pas encore enregistré : reprenez l'installation avec votre code");
  }
  result.agent_id = state->agent_id;
  base::Result<config::LoadedConfig> cfg = config::LoadConfig(paths);
  if (!cfg) return base::Errorf("configuration locale : {}", cfg.error());
  if (cfg->invalid) return base::Errorf("configuration locale : {}", cfg->invalid);
  if (sessionActive(paths)) {
    return base::New("une session d'assistance est en cours ; terminez-la avant la réparation");
  }
  if (base::Error err = protectDataDirectory(system, paths)) return err;

  const fs::path target = InstalledProgram(system);
  base::Result<bool> restored = RestoreProgram(system, target);
  if (!restored) return restored.error();
  if (*restored) result.version = version::kProgram;

  if (base::Error err = RestoreRegistration(system, target)) return err;
  if (base::Error err = system.service_manager->SetRecovery(kServiceName, serviceRecovery())) {
    return err;
  }
  HealthWindow window(ctx, budget);
  base::Time start = base::SystemClock().Now();
  if (base::Error err = system.service_manager->Start(kServiceName)) return err;
  // An entry without a version, over a program file that stayed: the program there says which
  // version it is (any valid one), not the program running this repair.
  base::Result<std::string> healthy =
      waitHealthy(window.context(), result.agent_id, result.version, start, paths);
  if (!healthy) return healthy.error();
  result.version = *healthy;
  return registerUninstallVersion(system, target, result.version);
}

}  // namespace

base::Error Repair(const platform::System& system, const base::Context& ctx,
                   MaintenanceResult& result) {
  std::optional<base::Duration> budget = budgetOf(ctx);
  result = MaintenanceResult{};
  result.operation = "repair";
  result.version = InstalledVersion(system);
  base::Error err;
  if (!system.this_process->IsElevated()) {
    err = base::New("la réparation exige les droits administrateur");
  } else if (base::Result<MaintenanceLock> lock = acquireMaintenance(system); !lock) {
    err = lock.error();
  } else {
    err = RepairLocked(system, ctx, budget, result);
    lock->reset();
  }
  // A refusal before the entry was read back leaves the version the program's own.
  if (result.version.empty()) result.version = version::kProgram;
  result.success = !err;
  result.error = err.message();
  result.completed_at = base::SystemClock().Now().UTC();
  return err;
}

}  // namespace vls::service
