// The service's secure-desktop facilities as the session runners see them: the secure worker
// (the process that shows and drives the Windows logon desktop), the desktop broker that answers
// a session's desktop requests, and whether a remote Ctrl+Alt+Del can be offered.
//
// This version of the agent has no secure worker: every start fails with
// errSecureDesktopMissing, so sessions run without the secure desktop, and the broker answers
// every request "Le module de bureau sécurisé est indisponible.".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/internal/core/agent/secure_identity.hpp"
#include "agent/internal/session/desktop_messages.hpp"
#include "agent/internal/session/start_params.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

inline constexpr const char* kSecureDesktopUnavailable =
    "Le module de bureau sécurisé est indisponible.";

extern const base::Error errSecureDesktopMissing;

// A running secure worker.
class secureWorkerProcess {
 public:
  virtual ~secureWorkerProcess() = default;
  // Closes only the connection to the worker, which then ends by itself; any thread, any
  // number of times (the runners' hook when the session's context ends).
  virtual void closeClient() = 0;
  // Closes the connection, waits for the worker (5 s, then terminates it, 5 s) and releases
  // it; acts once.
  virtual void Close() = 0;
};

// Starts the secure worker for Windows session `sid` under the session's context `ctx`.
using secureWorkerStarter = std::function<base::Result<std::unique_ptr<secureWorkerProcess>>(
    const base::Context& ctx, uint32_t sid, const session::StartParams& params)>;

// The worker of this version: always errSecureDesktopMissing.
base::Result<std::unique_ptr<secureWorkerProcess>> startSecureWorker(
    const base::Context& ctx, uint32_t sid, const session::StartParams& params);

// Whether a remote Ctrl+Alt+Del can be offered at all; false in this version.
bool sasAllowed();

// Whether the technician may drive this PC: `Control` set and "CONTROL_INPUT" granted.
bool controlPermitted(const session::StartParams& params);

// The desktop broker of one session. `worker` (null: none) must outlive it; `end` ends the
// session. Without a worker, or once `ctx` has ended, every request is answered
// kSecureDesktopUnavailable.
session::DesktopHandler secureBrokerHandler(const base::Context& ctx, secureWorkerProcess* worker,
                                            const secureTarget& target, base::CancelFunc end,
                                            bool control);

}  // namespace vls::core
