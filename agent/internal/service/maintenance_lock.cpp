/*
 * Takes the named maintenance mutex without waiting and turns the outcome into a held lock or an
 * error.
 */
#include "agent/internal/service/maintenance_lock.hpp"

#include "agent/internal/service/names.hpp"

namespace vls::service {

const base::Error ErrMaintenanceBusy =
    base::New("une installation ou une maintenance est déjà en cours");

base::Result<MaintenanceLock> acquireMaintenance(const platform::System& system) {
  base::Result<std::unique_ptr<platform::HeldMutex>> held =
      system.named_mutexes->TryAcquire(kMaintenanceMutex, kMaintenanceMutexSddl);
  // Two levels of failure: an error means the mutex itself failed, a null pointer that another
  // operation holds it.
  if (!held) return base::Fail(base::Errorf("verrou d'installation : {}", held.error()));
  if (!*held) return base::Fail(ErrMaintenanceBusy);
  return std::move(*held);
}

}  // namespace vls::service
