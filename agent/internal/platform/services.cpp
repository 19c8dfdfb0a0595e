/*
 * Builds the shared error values for service manager codes, maps raw codes back to them, and holds
 * two helpers that do not depend on the backend. One turns a handler's exit into its final stopped
 * status; the other waits for a state by querying the manager again and again. The error values
 * are ordinary globals built at program start, and the mapping returns those same values.
 */
#include "agent/internal/platform/services.hpp"

#include <chrono>
#include <memory>

#include "agent/internal/platform/system_error.hpp"
#include "base/clock.hpp"

namespace vls::platform {
namespace {

// The code travels inside a SystemError, so callers can tell errors apart without reading the
// text.
base::Error MakeServiceError(uint32_t code, const char* text) {
  return base::Error(std::make_shared<SystemError>(code, text));
}

}  // namespace

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be private to its file. They are built at run time before main,
// so static initializers in other files must not count on them.
const base::Error ErrServiceDoesNotExist = MakeServiceError(
    kErrorServiceDoesNotExist, "Le service spécifié n'existe pas en tant que service installé.");
const base::Error ErrServiceExists =
    MakeServiceError(kErrorServiceExists, "Le service spécifié existe déjà.");
const base::Error ErrServiceAlreadyRunning =
    MakeServiceError(kErrorServiceAlreadyRunning, "Une instance du service s'exécute déjà.");
const base::Error ErrServiceNotActive =
    MakeServiceError(kErrorServiceNotActive, "Le service n'a pas été démarré.");
const base::Error ErrServiceCannotAcceptCtrl =
    MakeServiceError(kErrorServiceCannotAcceptCtrl,
                     "Le service ne peut pas accepter de messages de contrôle pour l'instant.");
const base::Error ErrInvalidServiceControl =
    MakeServiceError(kErrorInvalidServiceControl,
                     "Le message de contrôle demandé n'est pas valide pour ce service.");
const base::Error ErrServiceMarkedForDelete = MakeServiceError(
    kErrorServiceMarkedForDelete, "Le service spécifié a été marqué pour suppression.");
const base::Error ErrServiceDisabled =
    MakeServiceError(kErrorServiceDisabled,
                     "Le service ne peut pas être démarré parce qu'il est désactivé ou qu'aucun "
                     "périphérique activé ne lui est associé.");
const base::Error ErrServiceRequestTimeout = MakeServiceError(
    kErrorServiceRequestTimeout,
    "Le service n'a pas répondu assez vite à la demande de lancement ou de contrôle.");
const base::Error ErrFailedServiceControllerConnect =
    MakeServiceError(kErrorFailedServiceControllerConnect,
                     "Le processus de service n'a pas pu se connecter au contrôleur de service.");

// A new sentinel needs a case here too, or its code falls through to FromCode. 1060 gives
// ErrServiceDoesNotExist, while 1067 (kErrorProcessAborted) has no sentinel and takes the default.
base::Error ServiceErrorFromCode(uint32_t code) {
  switch (code) {
    case kErrorServiceDoesNotExist:
      return ErrServiceDoesNotExist;
    case kErrorServiceExists:
      return ErrServiceExists;
    case kErrorServiceAlreadyRunning:
      return ErrServiceAlreadyRunning;
    case kErrorServiceNotActive:
      return ErrServiceNotActive;
    case kErrorServiceCannotAcceptCtrl:
      return ErrServiceCannotAcceptCtrl;
    case kErrorInvalidServiceControl:
      return ErrInvalidServiceControl;
    case kErrorServiceMarkedForDelete:
      return ErrServiceMarkedForDelete;
    case kErrorServiceDisabled:
      return ErrServiceDisabled;
    case kErrorServiceRequestTimeout:
      return ErrServiceRequestTimeout;
    case kErrorFailedServiceControllerConnect:
      return ErrFailedServiceControllerConnect;
    default:
      return FromCode(code);
  }
}

// An exit of {true, 3} gives Windows code 1066 with specific code 3; {false, 5} gives Windows code
// 5 and leaves the specific code 0. The other fields keep their defaults: stopped, no accepted
// controls, no process.
ServiceStatus StoppedStatusOf(const ServiceHandler::Exit& exit) {
  ServiceStatus stopped;
  if (exit.service_specific) {
    stopped.win32_exit_code = kErrorServiceSpecificError;
    stopped.service_specific_exit_code = exit.exit_code;
  } else {
    stopped.win32_exit_code = exit.exit_code;
  }
  return stopped;
}

// Queries before the first sleep, so a state already reached returns at once. A failed query ends
// the wait with its error. Only the exact state counts: a service that stops while the caller
// waits for kRunning keeps the loop going until `ctx` ends, so give it a deadline.
base::Result<ServiceStatus> WaitForServiceState(ServiceManager& manager, const base::Context& ctx,
                                                const std::string& name, ServiceState state) {
  for (;;) {
    base::Result<ServiceStatus> status = manager.Query(name);
    if (!status) return status;
    if (status->state == state) return status;
    // A state that lasts less than the 20 ms between two queries can pass unseen, so wait for
    // lasting states rather than the pending ones.
    if (base::Error err = base::Sleep(ctx, base::SystemClock(), std::chrono::milliseconds(20))) {
      return base::Fail(err);
    }
  }
}

}  // namespace vls::platform
