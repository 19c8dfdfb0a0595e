// One live gateway connection after its dial: the hello and its acknowledgement, heartbeats,
// pings, the hourly inventory, the certificate checks and renewal, the dispatch of every
// incoming message, and its end.
//
// `run` is called once, on the connection's task (the caller's thread), and returns the error
// that ended the connection; the reconnect loop decides from it. Every other task of the
// connection (the read task, the command runner's attach task, the update poll, a renewal, one
// task per inventory request and per session offer) runs in a task group ended and joined
// before `run` returns, so none outlives the object. `send` is the only writer of the socket;
// it may be called from any thread while the connection lives and fails afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/internal/core/gateway/gateway_socket.hpp"
#include "agent/internal/core/gateway/https_client.hpp"
#include "agent/internal/core/gateway/renewal.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/inventory/inventory.hpp"
#include "agent/internal/platform/registry.hpp"
#include "base/random.hpp"
#include "base/task.hpp"

namespace vls::core {

inline constexpr base::Duration kHelloAckWait = std::chrono::seconds(15);
inline constexpr base::Duration kSendTimeout = std::chrono::seconds(15);
inline constexpr base::Duration kPingInterval = std::chrono::seconds(30);
inline constexpr base::Duration kPongWait = std::chrono::seconds(15);
inline constexpr base::Duration kInventoryInterval = std::chrono::hours(1);
inline constexpr base::Duration kCertCheckInterval = std::chrono::hours(6);
inline constexpr base::Duration kRenewalRetry = std::chrono::hours(1);
inline constexpr base::Duration kRenewBefore = std::chrono::hours(24 * 30);
inline constexpr base::Duration kActivationInterval = std::chrono::seconds(5);
inline constexpr base::Duration kCloseWait = std::chrono::seconds(5);
inline constexpr base::Duration kClockSkewLimit = std::chrono::minutes(5);
inline constexpr uint16_t kCloseRevoked = 4403;

// The heartbeat interval a HelloAck asks for: its value between 15 and 600 s, else 60 s.
base::Duration heartbeatInterval(uint32_t seconds);
// Uniform whole nanoseconds in [d - d/10, d + d/10], both ends included.
base::Duration jitter(base::Duration d, base::Random& random);
// Whether a connection whose last acknowledgement is `since_ack` old is dead, with heartbeat
// interval `interval`: more than 2 × interval + 30 s without one.
bool connectionDead(base::Duration since_ack, base::Duration interval);

// What a connection reads besides the Agent: the inventory facilities, the registry of the
// local policy floor (none: every switch off) and the HTTPS client of the renewal.
struct ConnDeps {
  inventory::Sources sources;
  std::shared_ptr<platform::Registry> registry;
  HttpsPost post;
};

class conn final : public GatewayLink {
 public:
  // The enrolled state is the Agent's record (enrolledState), which the hello updates.
  conn(AgentServices& a, std::shared_ptr<GatewaySocket> ws, identity::ClientCertificate cert,
       config::CertPool pool, ConnDeps deps)
      : a_(a),
        ws_(std::move(ws)),
        cert_(std::move(cert)),
        pool_(std::move(pool)),
        deps_(std::move(deps)) {}

  // The connection's life after the dial (see the file comment).
  base::Error run(const base::Context& ctx);

  base::Error send(const base::Context& ctx, agentv1::Envelope envelope) override;
  config::State state() const override;
  const config::CertPool& pool() const override { return pool_; }
  const identity::ClientCertificate* certificate() const override { return &cert_; }
  base::WakeSignal& updateHint() override { return updateHint_; }

  // One message: a binary one decoded as an Envelope; a text message is an error.
  base::Result<agentv1::Envelope> read(const base::Context& ctx);
  // The read task: dispatches every envelope until a read fails; a close 4403 is errRevoked.
  base::Error readLoop(const base::Context& ctx);
  // Stores the device's names and status the gateway gives, logs the connection.
  void onHelloAck(const agentv1::HelloAck& ack);
  // Collects the inventory and sends it when its hash changed, or always when `forced`.
  void sendInventory(const base::Context& ctx, bool forced) override;
  // One certificate renewal (renewal.cpp); on success the new chain is in the chain file.
  base::Error renewCertificate(const base::Context& ctx);

  // The hello this connection sends.
  agentv1::Hello hello() const;

 private:
  void dispatch(const base::Context& ctx, const agentv1::Envelope& envelope, base::Error* end);
  const base::Clock& clock() const { return *a_.basics().clock; }
  const logging::Logger& log() const { return a_.basics().log; }
  void setLastAck();
  base::Duration sinceLastAck() const;

  AgentServices& a_;
  std::shared_ptr<GatewaySocket> ws_;
  const identity::ClientCertificate cert_;
  const config::CertPool pool_;
  const ConnDeps deps_;
  uint64_t seq_ = 0;
  mutable std::mutex mu_;      // guards lastAck_
  base::Duration lastAck_{0};  // monotonic reading of the Agent's clock
  base::WakeSignal updateHint_;
  std::atomic<bool> ended_{false};
  base::TaskGroup* tasks_ = nullptr;  // the running connection's tasks, set by run
};

}  // namespace vls::core
