// Uninstall, and the steps of it that stand alone.
#include "agent/internal/service/uninstall.hpp"

#include <system_error>

#include "agent/internal/config/load.hpp"
#include "agent/internal/helpdesk/help_shortcuts.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/service/file_ops.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/service/maintenance_lock.hpp"
#include "agent/internal/service/names.hpp"
#include "agent/internal/service/stop_wait.hpp"
#include "agent/internal/service/uninstall_entry.hpp"

namespace vls::service {

namespace fs = std::filesystem;

// Uninstall returns this when the service and the data directory are gone and only the program
// folder waits for the restart.
const base::Error errDeleteOnReboot =
    base::New("les derniers fichiers seront supprimés au prochain redémarrage");

base::Error scheduleDeleteOnReboot(const platform::System& system, const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // The error-code forms of the iterator and of increment throw nothing on a listing failure; the
  // loop ends and the error is returned before any entry is scheduled.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return FileError(ec, folder);
  for (const fs::path& entry : entries) {
    if (base::Error err = system.file_protection->DeleteAtRestart(entry)) return err;
  }
  // The folder is asked for last, so that its entries come before it.
  return system.file_protection->DeleteAtRestart(folder);
}

void RemoveShortcuts(const platform::System& system) {
  helpdesk::RemoveShortcuts(*system.known_folders);
}

base::Error Uninstall(const platform::System& system) {
  if (!system.this_process->IsElevated()) {
    return base::New("désinstallation : exécuter en tant qu'administrateur");
  }
  base::Result<MaintenanceLock> lock = acquireMaintenance(system);
  if (!lock) return lock.error();

  // A failed query skips both steps, so an uninstall can be run again once the service is gone.
  // The stop comes first because a running program keeps its file in use.
  if (system.service_manager->QueryConfig(kServiceName)) {
    if (base::Error err = stopAndWait(system, kServiceName)) return err;
    if (base::Error err = system.service_manager->Delete(kServiceName)) return err;
  }
  (void)deleteUninstallEntry(system);
  RemoveShortcuts(system);

  // The key's identity is read before the data directory goes, and the key is deleted only once
  // the state file that names it is gone: a removal that fails half-way never leaves an
  // identity whose key is lost.
  const config::Paths paths = config::ServicePaths(*system.environment);
  base::Result<config::State> state = config::LoadState(paths);
  std::error_code removed;
  // The error is kept for later, not returned here: the state file may be gone even if another
  // file stayed, and the key then still has to be deleted.
  fs::remove_all(paths.Base, removed);
  std::error_code probe;
  // Looks at the entry itself, so a dangling link counts as present. An error other than "not
  // found" leaves the question open, and the key is kept.
  fs::file_status left = fs::symlink_status(paths.State, probe);
  bool state_gone = !fs::exists(left) && (!probe || probe == std::errc::no_such_file_or_directory);
  if (state && state_gone) {
    base::Result<std::shared_ptr<identity::Key>> key = identity::OpenKey(
        system.key_storage, state->key_provider, state->key_name, state->key_machine);
    if (key) (void)(*key)->Delete();
  }
  if (removed) return FileError(removed, paths.Base);

  const fs::path program_dir = ProgramDir(system);
  std::error_code ec;
  // On Windows this fails when the uninstall runs from the installed program, whose file is in
  // use; the restart path below covers that.
  fs::remove_all(program_dir, ec);
  if (!ec) return {};
  base::Error failed = FileError(ec, program_dir);
  if (base::Error err = scheduleDeleteOnReboot(system, program_dir)) {
    return base::Errorf("service supprimé ; {} à supprimer manuellement ({})", program_dir.string(),
                        failed);
  }
  return errDeleteOnReboot;
}

}  // namespace vls::service
