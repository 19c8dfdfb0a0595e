// Install, RetrySetup, Installed.
#include <system_error>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/service/acl.hpp"
#include "agent/internal/service/file_ops.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/maintenance_lock.hpp"
#include "agent/internal/service/names.hpp"
#include "agent/internal/service/registration.hpp"
#include "agent/internal/service/stop_wait.hpp"
#include "agent/internal/service/uninstall_entry.hpp"
#include "agent/internal/version/version.hpp"
#include "base/private_folders.hpp"

namespace vls::service {

namespace fs = std::filesystem;

namespace {

// Whether `path` exists: false when absent, an error when it cannot be told.
base::Result<bool> Exists(const fs::path& path) {
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // A missing file may set the error code too; that one is let through and gives false, while any
  // other error is returned rather than read as absence.
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::Fail(FileError(ec, path));
  return fs::exists(st);
}

// Stops at the first folder that fails. A folder that already exists is not an error for
// create_directories.
base::Error MakeFolders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return FileError(ec, folder);
  }
  return {};
}

// The data folders, owner-only from the moment they exist: the protection that follows would
// narrow them only after every user could have opened them.
base::Error MakePrivateDataFolders(const config::Paths& paths) {
  for (const fs::path& folder : {paths.Base, paths.StateDir, paths.LogDir}) {
    if (std::error_code ec = base::MakePrivateFolders(folder, paths.Base)) {
      return FileError(ec, folder);
    }
  }
  return {};
}

// The steps of an installation after the lock, with what a failure must undo.
class installation {
 public:
  explicit installation(const platform::System& system) : system_(system) {}

  // Goes from checks to changes: refusals first, then the snapshot, the files, the service, and
  // its start last. Until the snapshot is taken restore_ is empty and created_ false, so Undo
  // returns such a failure unchanged.
  base::Error Run(const std::string& server_url, const std::string& ca_pem,
                  const fs::path& token_file, const std::optional<config::SetupRequest>& setup) {
    const config::Paths paths = config::ServicePaths(*system_.environment);
    if (Installed(system_)) {
      return base::New("VELISTO est déjà installé : utilisez Mettre à jour ou Réparer");
    }
    // Checked apart from the service, because an identity can remain on a machine where the
    // service is not registered.
    base::Result<bool> enrolled = Exists(paths.State);
    if (!enrolled) return enrolled.error();
    if (*enrolled)
      return base::New("une identité existe déjà : utilisez Réparer pour la conserver");

    config::Config cfg{server_url, ca_pem};
    if (base::Error err = cfg.Validate()) return err;
    base::Result<fs::path> running = system_.this_process->ExecutablePath();
    if (!running) return running.error();
    const fs::path target = InstalledProgram(system_);
    // True when the running program already is the installed one. It is then neither copied onto
    // itself nor put in the snapshot, as nothing below rewrites it.
    const bool in_place = samePath(*running, target);

    // Lists the files this function writes or removes; a step that touches another file must add
    // it here, or Undo will not put it back.
    std::vector<fs::path> saved{paths.Config, paths.Token, paths.Setup, paths.EnrollResult};
    if (!in_place) saved.push_back(target);
    base::Result<RestoreFunc> restore = snapshotFiles(saved);
    if (!restore) return restore.error();
    restore_ = *restore;

    // The folders are made private and protected before the configuration, the token and the setup
    // request are written into them.
    if (base::Error err = MakePrivateDataFolders(paths)) return err;
    if (base::Error err = protectDataDirectory(system_, paths)) return err;
    if (base::Error err = config::SaveConfig(paths, cfg)) return err;
    if (!token_file.empty()) {
      base::Result<std::string> token = config::ReadFile(token_file);
      if (!token) return base::Errorf("lecture du jeton: {}", token.error());
      if (base::Error err = config::WriteFileAtomic(paths.Token, *token)) return err;
    }
    if (setup) {
      std::error_code ignored;
      // The result of an earlier attempt is removed before the new request is saved, so that it
      // does not pass for the answer to this one. A failed removal does not stop the installation.
      fs::remove(paths.EnrollResult, ignored);
      if (base::Error err = config::SaveSetup(paths, *setup)) return err;
    }
    if (base::Error err = MakeFolders({ProgramDir(system_)})) return err;
    if (!in_place) {
      if (base::Error err = copyFile(*running, target)) {
        return base::Errorf("copie vers {}: {}", target.string(), err);
      }
    }

    platform::ServiceManager& manager = *system_.service_manager;
    // The maintenance lock holds back only programs that take it, so the service may have appeared
    // since the first check. ErrServiceExists covers the gap between this check and Create, with
    // the same message.
    if (Installed(system_)) return base::New("le service est déjà installé (désinstaller d'abord)");
    if (base::Error err = manager.Create(kServiceName, serviceRegistration(target))) {
      if (base::Is(err, platform::ErrServiceExists)) {
        return base::New("le service est déjà installé (désinstaller d'abord)");
      }
      return err;
    }
    // Set right after Create succeeds: earlier, Undo could delete a service that this run did not
    // create; later, a failure in the next steps would leave the new one behind.
    created_ = true;
    if (base::Error err = manager.SetRecovery(kServiceName, serviceRecovery())) {
      return base::Errorf("actions de récupération: {}", err);
    }
    if (base::Error err = registerUninstallVersion(system_, target, version::kProgram)) {
      return base::Errorf("inscription dans « Applications installées »: {}", err);
    }
    // Comes last so that the service finds its files in place at its first start. A failed start
    // is undone like any other step.
    return manager.Start(kServiceName);
  }

  // Puts back what a failed Run changed, but its folders; returns the failure with the
  // restore's errors joined.
  base::Error Undo(base::Error failure) {
    // The service is stopped before the files are restored, because Windows does not let a running
    // program's file be overwritten. Errors of these three calls are dropped, so the original
    // failure stays in front.
    if (created_) {
      (void)stopAndWait(system_, kServiceName);
      (void)system_.service_manager->Delete(kServiceName);
      (void)deleteUninstallEntry(system_);
    }
    if (restore_) failure = base::Join(failure, restore_());
    return failure;
  }

 private:
  const platform::System& system_;
  RestoreFunc restore_;
  bool created_ = false;
};

}  // namespace

// Any failed query reads as not installed, whatever its cause. RetrySetup queries the manager
// itself so that it can return the actual error.
bool Installed(const platform::System& system) {
  return static_cast<bool>(system.service_manager->QueryConfig(kServiceName));
}

base::Error Install(const platform::System& system, const std::string& server_url,
                    const std::string& ca_pem, const fs::path& token_file,
                    const std::optional<config::SetupRequest>& setup) {
  if (!system.this_process->IsElevated()) {
    return base::New("installation : exécuter en tant qu'administrateur");
  }
  base::Result<MaintenanceLock> lock = acquireMaintenance(system);
  if (!lock) return lock.error();
  installation steps(system);
  base::Error err = steps.Run(server_url, ca_pem, token_file, setup);
  // Undo runs with the lock still held, so no other maintenance can start on half-restored files.
  if (err) err = steps.Undo(err);
  lock->reset();
  return err;
}

// Works on the registered service and, unlike Install, takes no snapshot: when a save fails after
// the stop, the error is returned with the service stopped and the files already written kept.
base::Error RetrySetup(const platform::System& system, const config::Config& cfg,
                       const config::SetupRequest& setup) {
  if (!system.this_process->IsElevated()) return base::New("exécuter en tant qu'administrateur");
  base::Result<MaintenanceLock> lock = acquireMaintenance(system);
  if (!lock) return lock.error();
  const config::Paths paths = config::ServicePaths(*system.environment);
  // Looked at before the stop, so that a PC already enrolled is refused without interrupting its
  // service.
  base::Result<bool> enrolled = Exists(paths.State);
  if (!enrolled) return enrolled.error();
  if (*enrolled) {
    return base::New("ce poste est déjà enregistré : utilisez Réparer pour conserver son identité");
  }
  platform::ServiceManager& manager = *system.service_manager;
  if (base::Result<platform::ServiceConfig> found = manager.QueryConfig(kServiceName); !found) {
    return found.error();
  }
  if (base::Error err = stopAndWait(system, kServiceName)) return err;

  // The service may have enrolled while it was stopping.
  enrolled = Exists(paths.State);
  // No file has been changed yet, so starting the service again puts things back as they were,
  // both when it has enrolled and when that cannot be told.
  if (!enrolled || *enrolled) {
    (void)manager.Start(kServiceName);
    if (!enrolled) return enrolled.error();
    return base::New("le poste vient d'être enregistré : fermez puis rouvrez l'assistant");
  }
  // The service is stopped here, so it cannot see the new configuration with the old request; it
  // starts only once both are saved.
  if (base::Error err = config::SaveConfig(paths, cfg)) return err;
  std::error_code ignored;
  fs::remove(paths.EnrollResult, ignored);
  if (base::Error err = config::SaveSetup(paths, setup)) return err;
  return manager.Start(kServiceName);
}

}  // namespace vls::service
