// The machine-wide maintenance lock: one installation, upgrade, repair, setup retry or removal
// at a time on the machine, whatever process or user session runs it; a second one fails at
// once instead of waiting.
//
// The lock is a named mutex, owned by the thread that took it: an operation runs whole on the
// thread that called it, from acquireMaintenance until the MaintenanceLock is destroyed, which
// releases the mutex on that same thread. A holder that dies leaves the mutex abandoned, which
// the next taker accepts as free.
#pragma once

#include <memory>

#include "agent/internal/platform/system.hpp"
#include "base/result.hpp"

namespace vls::service {

// "une installation ou une maintenance est déjà en cours"
extern const base::Error ErrMaintenanceBusy;

// The held lock; destroying it releases the mutex and closes its handle.
using MaintenanceLock = std::unique_ptr<platform::HeldMutex>;

// Takes the lock without waiting. Errors: ErrMaintenanceBusy when another operation holds it;
// "verrou d'installation : %w" when the mutex could not be created or opened.
base::Result<MaintenanceLock> acquireMaintenance(const platform::System& system);

}  // namespace vls::service
