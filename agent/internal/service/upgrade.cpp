// Upgrade: the running program replaces the installed one, with a backup and a rollback.
#include <system_error>

#include "agent/internal/config/load.hpp"
#include "agent/internal/service/acl.hpp"
#include "agent/internal/service/backups.hpp"
#include "agent/internal/service/file_ops.hpp"
#include "agent/internal/service/health_wait.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/maintenance_lock.hpp"
#include "agent/internal/service/names.hpp"
#include "agent/internal/service/stop_wait.hpp"
#include "agent/internal/service/uninstall_entry.hpp"
#include "agent/internal/service/versions.hpp"
#include "agent/internal/version/version.hpp"
#include "base/clock.hpp"

namespace vls::service {

namespace fs = std::filesystem;

namespace {

// One upgrade, from the lock to the outcome. Locked makes its checks and the backup while the
// service is untouched, then stops it; from there a failure of Replace or of the uninstall entry
// goes through RollBack, which needs the backup made earlier.
class upgrade {
 public:
  upgrade(const platform::System& system, MaintenanceResult& result)
      : system_(system), result_(result), paths_(config::ServicePaths(*system.environment)) {}

  base::Error Run(const base::Context& ctx, const std::string& expected,
                  std::optional<base::Duration> budget) {
    if (!system_.this_process->IsElevated()) {
      return base::New("la mise à jour exige les droits administrateur");
    }
    base::Result<MaintenanceLock> lock = acquireMaintenance(system_);
    if (!lock) return lock.error();
    base::Error err = Locked(ctx, expected, budget);
    lock->reset();
    return err;
  }

 private:
  base::Error Locked(const base::Context& ctx, const std::string& expected,
                     std::optional<base::Duration> budget) {
    const std::string program_version = version::kProgram;
    // The running program is itself the new version to install, so a caller that expects another
    // one is refused before anything changes.
    if (expected != program_version) {
      return base::New("la version du programme ne correspond pas à la version attendue");
    }
    if (base::Error err = validateUpgradeVersion(result_.previous_version, program_version)) {
      return err;
    }
    base::Result<config::State> state = config::LoadState(paths_);
    if (!state) return base::Errorf("identité du poste indisponible : {}", state.error());
    // Stored in the result at once: a later refusal still names the agent, and Replace passes the
    // id to waitHealthy.
    result_.agent_id = state->agent_id;
    base::Result<config::LoadedConfig> cfg = config::LoadConfig(paths_);
    if (!cfg) return base::Errorf("configuration indisponible : {}", cfg.error());
    if (cfg->invalid) return base::Errorf("configuration indisponible : {}", cfg->invalid);
    if (sessionActive(paths_)) {
      return base::New("une session d'assistance est en cours ; terminez-la avant la mise à jour");
    }

    base::Result<fs::path> running = system_.this_process->ExecutablePath();
    if (!running) return running.error();
    target_ = InstalledProgram(system_);
    // Started from the installed path, the program would be both source and target of the copy.
    if (samePath(*running, target_)) {
      return base::New("ouvrez le nouvel installateur téléchargé pour mettre à jour ce poste");
    }
    std::error_code ec;
    // A missing file may or may not set the error code, so both outcomes are handled: a code that
    // is set is reported as it is, otherwise "no such file" is supplied.
    if (!fs::exists(fs::status(target_, ec)) || ec) {
      base::Error missing =
          ec ? FileError(ec, target_)
             : FileError(std::make_error_code(std::errc::no_such_file_or_directory), target_);
      return base::Errorf("programme installé absent : utilisez Réparer : {}", missing);
    }

    const fs::path backups = paths_.Base / kBackupsFolder;
    fs::create_directories(backups, ec);
    if (ec) return FileError(ec, backups);
    // The folder must exist before it can be protected, and it is protected before the copy is put
    // in it.
    if (base::Error err = protectDataDirectory(system_, paths_, {backups})) return err;
    backup_ = backups / backupName(base::SystemClock().Now());
    // Copied before the stop, so a failed backup returns with the service left as it was.
    if (base::Error err = copyFile(target_, backup_)) return base::Errorf("sauvegarde : {}", err);

    // Only the success of the query matters here. An unknown service is reported before the stop,
    // with the program file still unchanged.
    if (base::Result<platform::ServiceConfig> found =
            system_.service_manager->QueryConfig(kServiceName);
        !found) {
      return found.error();
    }
    // A failed stop needs no rollback, since the installed file has not been replaced yet.
    if (base::Error err = stopAndWait(system_, kServiceName)) return err;

    if (base::Error err = Replace(ctx, *running, budget)) return RollBack(err);
    // An upgrade that the uninstall entry does not name is not done: the previous program and
    // its entry come back, as for any failure once the service stopped.
    if (base::Error err = registerUninstallVersion(system_, target_, program_version)) {
      return RollBack(err);
    }
    return {};
  }

  // The new program in place, started and confirmed.
  base::Error Replace(const base::Context& ctx, const fs::path& running,
                      std::optional<base::Duration> budget) {
    if (base::Error err = copyFile(running, target_)) {
      return base::Errorf("remplacement du programme : {}", err);
    }
    HealthWindow window(ctx, budget);
    // Read before Start: a time taken afterwards could be later than a health record that the new
    // service writes at once.
    base::Time start = base::SystemClock().Now();
    if (base::Error err = system_.service_manager->Start(kServiceName)) return err;
    // Here the version is fixed to the program's own, unlike in repair, where it may be empty and
    // then any valid one is accepted.
    base::Result<std::string> healthy =
        waitHealthy(window.context(), result_.agent_id, version::kProgram, start, paths_);
    return healthy ? base::Error() : healthy.error();
  }

  // Puts the backup back and starts it; returns `failure` with the rollback's errors joined.
  base::Error RollBack(base::Error failure) {
    (void)stopAndWait(system_, kServiceName);
    // The result of the stop is ignored because the new program may never have started. This copy
    // decides: if it fails, nothing is started and rolled_back stays false.
    if (base::Error err = copyFile(backup_, target_)) {
      return base::Join(failure, base::Errorf("restauration du programme : {}", err));
    }
    if (base::Error err = system_.service_manager->Start(kServiceName)) {
      return base::Join(failure, base::Errorf("redémarrage de la version précédente : {}", err));
    }
    // A successful Start is enough; the previous program's health is not awaited. Set before the
    // entry is written, so a failed write adds its error without changing this.
    result_.rolled_back = true;
    if (!result_.previous_version.empty()) {
      failure =
          base::Join(failure, registerUninstallVersion(system_, target_, result_.previous_version));
    }
    // Still an error after a complete rollback, so the upgrade is reported as failed.
    return failure;
  }

  const platform::System& system_;
  MaintenanceResult& result_;
  const config::Paths paths_;
  // Both paths are set in Locked before the first call of Replace or RollBack.
  fs::path target_;
  fs::path backup_;
};

}  // namespace

base::Error Upgrade(const platform::System& system, const base::Context& ctx,
                    const std::string& expected_version, MaintenanceResult& result) {
  std::optional<base::Duration> budget = budgetOf(ctx);
  result = MaintenanceResult{};
  result.operation = "upgrade";
  result.version = version::kProgram;
  // Read before Run, which overwrites the entry; validateUpgradeVersion and the rollback both use
  // this value.
  result.previous_version = InstalledVersion(system);
  base::Error err = upgrade(system, result).Run(ctx, expected_version, budget);
  result.success = !err;
  result.error = err.message();
  result.completed_at = base::SystemClock().Now().UTC();
  return err;
}

}  // namespace vls::service
