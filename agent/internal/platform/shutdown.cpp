/*
 * Defines the sentinel for code 1300, a base::Error made from a SystemError with that code and a
 * French message.
 */
#include "agent/internal/platform/shutdown.hpp"

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

const base::Error ErrNotAllAssigned = base::Error(std::make_shared<SystemError>(
    kErrorNotAllAssigned,
    "Tous les privilèges ou groupes référencés ne sont pas affectés à "
    "l'appelant."));

}  // namespace vls::platform
