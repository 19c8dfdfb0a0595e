/*
 * Refuses the secure desktop throughout: the worker's start fails with a fixed error, Ctrl+Alt+Del
 * is not offered, and the broker's handler gives the same unavailable answer to each request. Only
 * `controlPermitted` decides anything, from the session's start parameters.
 */
#include "agent/internal/core/agent/secure_desktop.hpp"

#include <algorithm>

#include "agent/internal/core/agent/offer_params.hpp"

namespace vls::core {

const base::Error errSecureDesktopMissing =
    base::New("le bureau sécurisé n'est pas encore disponible dans cette version de l'agent");

base::Result<std::unique_ptr<secureWorkerProcess>> startSecureWorker(const base::Context&, uint32_t,
                                                                     const session::StartParams&) {
  return base::Fail(errSecureDesktopMissing);
}

bool sasAllowed() { return false; }

bool controlPermitted(const session::StartParams& params) {
  // The flag and the granted capability are both needed; an empty `Caps` refuses.
  return params.Control &&
         std::find(params.Caps.begin(), params.Caps.end(), kCapControlInput) != params.Caps.end();
}

session::DesktopHandler secureBrokerHandler(const base::Context&, secureWorkerProcess*,
                                            const secureTarget&, base::CancelFunc, bool) {
  // Without a worker there is nothing to forward to, whatever the request.
  return [](const session::DesktopRequest&) {
    session::DesktopReply reply;
    reply.error = kSecureDesktopUnavailable;
    return reply;
  };
}

}  // namespace vls::core
