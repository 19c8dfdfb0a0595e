// The parts of the running agent that other work builds (enrolment, the gateway connection, the
// help desk with its trays, the remote command runner), as the main loop sees them.
//
// Each is an interface so that the main loop is complete and testable before they exist; the
// stand-ins of stand_ins.hpp fill them until then.
#pragma once

#include <functional>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

// Obtains the enrolled identity: the stored one at once when there is one, otherwise enrols,
// waiting and retrying until it succeeds or `ctx` ends (the context's error then). Called from
// Run's thread.
class Enrolment {
 public:
  virtual ~Enrolment() = default;
  virtual base::Result<config::State> ensureEnrolled(const base::Context& ctx,
                                                     const config::Config& config) = 0;
};

// Runs one gateway connection until it ends and returns the error that ended it (errRevoked,
// errCertActivate, a CloseError, a dial failure...). Returns promptly once `ctx` ends, closing
// the WebSocket as the agent's stop. Called from Run's thread.
class GatewaySession {
 public:
  virtual ~GatewaySession() = default;
  virtual base::Error session(const base::Context& ctx, const config::State& state,
                              const config::CertPool& pool,
                              const identity::ClientCertificate& certificate) = 0;
};

// The help-desk broker and its tray manager.
class HelpDesk {
 public:
  virtual ~HelpDesk() = default;
  // The device's names and the connection flag, for the trays.
  virtual void setState(const config::State& state, bool connected) = 0;
  // Later help submissions are refused: the device was revoked.
  virtual void markRevoked() = 0;
  // Starts the tray manager in a task of its own with `ctx`; the returned function blocks until
  // that task has ended (it ends once `ctx` is cancelled).
  virtual std::function<void()> startTrays(const base::Context& ctx) = 0;
};

// The remote command runner's loop: runs until `ctx` ends.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual void run(const base::Context& ctx) = 0;
};

}  // namespace vls::core
