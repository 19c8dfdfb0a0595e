// The parts of the running agent that other work builds (enrolment, the gateway connection, the
// help desk with its trays, the remote command runner), as the main loop sees them.
//
// Each is an interface so that the main loop is tested with stand-ins of its own. The hooks a
// live gateway connection calls (attach, detach, the message handlers) have do-nothing defaults,
// so a neighbour that takes no part in the connection need not know them.
#pragma once

#include <functional>
#include <optional>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "base/sync.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

// One live gateway connection, as the command runner, the help desk, the session brokering and
// the update poll see it. Valid from `attach` (or the handler call it is given to) until the
// matching `detach` or the end of the connection context; after the connection ended, `send`
// fails. Every method may be called from any thread.
class GatewayLink {
 public:
  virtual ~GatewayLink() = default;
  // The only writer of the connection: gives the envelope a new message_id and sent_at, writes
  // it as one binary message within 15 s (counted before the wait for the write lock). An error
  // means the message may not have reached the gateway: callers that must deliver keep it.
  virtual base::Error send(const base::Context& ctx, agentv1::Envelope envelope) = 0;
  // A copy of the enrolled state as this connection knows it (names updated by the hello).
  virtual config::State state() const = 0;
  // The pinned gateway CA pool of the connection.
  virtual const config::CertPool& pool() const = 0;
  // The device certificate the connection presents; null when it has none to lend.
  virtual const identity::ClientCertificate* certificate() const { return nullptr; }
  // Raised (without blocking, merging) when a heartbeat acknowledgement announces an update.
  virtual base::WakeSignal& updateHint() = 0;
  // Collects the inventory and sends it when its hash changed since the last report, or always
  // when `forced`. Blocks for the collection and the send; failures are logged, not returned.
  virtual void sendInventory(const base::Context& ctx, bool forced) = 0;
};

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
  // Hands `frame` to every connected tray; the number of trays it was handed to.
  virtual int broadcast(const helpdesk::Frame& frame) {
    (void)frame;
    return 0;
  }

  // The connection is confirmed: pending submissions are sent again over `link` (tasks of its
  // own, ended by `ctx`, the connection context). Called on the connection's task.
  virtual void attach(const base::Context& ctx, GatewayLink& link) {
    (void)ctx;
    (void)link;
  }
  // The connection `link` ended: every task of the help desk that uses it has stopped using it
  // when this returns; a link that is no longer the attached one changes nothing. Called on
  // the connection's task.
  virtual void detach(GatewayLink& link) { (void)link; }
  // Handlers of the read task; they must not block for long. onUpdate acknowledges itself.
  virtual void onUpdate(const base::Context& ctx, GatewayLink& link,
                        const agentv1::HelpUpdate& update) {
    (void)ctx;
    (void)link;
    (void)update;
  }
  virtual void onAck(const agentv1::HelpRequestAck& ack) { (void)ack; }
  virtual void onReplyAck(const agentv1::HelpReplyAck& ack) { (void)ack; }
};

// The remote command runner's loop: runs until `ctx` ends.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual void run(const base::Context& ctx) = 0;

  // The connection is confirmed: recent results are sent again over `link`. Called on a task
  // of its own, started by the connection; `ctx` is the connection context.
  virtual void attach(const base::Context& ctx, GatewayLink& link) {
    (void)ctx;
    (void)link;
  }
  // The connection `link` ended; a link that is no longer the bound one changes nothing.
  // Called on the connection's task, after the attach task has returned.
  virtual void detach(GatewayLink& link) { (void)link; }
  // A command from the gateway, on the read task (must not block for long).
  virtual void onCommand(const agentv1::AgentCommand& command) { (void)command; }
  // The cached update lists that go into the inventory; nullopt when no scan has run.
  virtual std::optional<agentv1::WindowsUpdates> windowsUpdates() const { return std::nullopt; }
  virtual std::optional<agentv1::SoftwareUpdates> softwareUpdates() const { return std::nullopt; }
};

// Remote-control offers of the gateway: each one is handled on a task of its own, started by
// the read task, and ends with `ctx`, the connection context.
class SessionBroker {
 public:
  virtual ~SessionBroker() = default;
  virtual void onSessionOffer(const base::Context& ctx, GatewayLink& link,
                              const agentv1::SessionOffer& offer) = 0;
};

// The self-update poll of one connection: runs on a task of its own until `ctx` (the
// connection context) ends.
class UpdatePoller {
 public:
  virtual ~UpdatePoller() = default;
  virtual void pollUpdates(const base::Context& ctx, GatewayLink& link) = 0;
};

}  // namespace vls::core
