// The service object: the health file, the enrolled identity, the long-lived tasks and the one
// gateway connection kept alive by the reconnect loop.
//
// The object graph is built by plain construction (no work in constructors): the Agent with its
// layout, mode and logger, then its neighbours (help desk, command runner, enrolment, gateway
// session) set in its fields before Run. See graph.hpp for the graph of the executable.
//
// Threads: Run is called once, from one thread; Wake and SessionChanged from any thread, at any
// time (they never block); the AgentServices from any thread. Every timer and random draw goes
// through `clock` and `random`, which outlive the Agent. The rooms of the core see the Agent
// only as AgentServices (or its basics), never as this object.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/backoff.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"
#include "agent/internal/core/neighbours/version.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/service/runner.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/random.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"

namespace vls::core {

// Reconnect rules.
inline constexpr base::Duration kReconnectMin = std::chrono::seconds(2);
inline constexpr base::Duration kReconnectMax = std::chrono::seconds(300);
inline constexpr base::Duration kBackoffResetAfter = std::chrono::seconds(60);
inline constexpr base::Duration kNetworkGrantDelay = std::chrono::seconds(2);
inline constexpr base::Duration kConflictDelay = std::chrono::seconds(300);
inline constexpr base::Duration kConflictJitter = std::chrono::seconds(60);
inline constexpr base::Duration kUpgradeRequiredWait = std::chrono::hours(6);
inline constexpr base::Duration kWakeJitter = std::chrono::seconds(5);
inline constexpr base::Duration kHealthInterval = std::chrono::seconds(10);
inline constexpr uint16_t kCloseConflict = 4409;         // another connection holds the device
inline constexpr uint16_t kCloseUpgradeRequired = 4426;  // this version is refused

// The wait after a connection that ended with `err` and lasted `lasted`: draws the delay from
// `b` (its attempt count reset first when the connection lasted at least 60 s); a delay above
// 2 s becomes 2 s when `networkGrant` says a "network" resume grant is valid (asked only then);
// close 4409 turns a delay below 300 s into 300 s plus [0, 60 s); close 4426 waits 6 h.
base::Duration reconnectWait(backoff& b, base::Random& random, const base::Error& err,
                             base::Duration lasted, const std::function<bool()>& networkGrant);

class rebootPrompt;

class Agent final : public service::Runner, public service::SessionNotifier, public AgentServices {
 public:
  Agent(config::Paths paths, bool machine, logging::Logger log,
        std::shared_ptr<platform::KeyStorage> keys, const base::Clock& clock, base::Random& random)
      : basics_{std::move(paths), std::move(log), &clock, &random, machine},
        keys_(std::move(keys)) {}
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Ends and joins the command runner's task.
  ~Agent() override;

  // The main loop: see the file comment. Returns the error that ended it (configuration, key,
  // certificate, trust pool, the context's error during the enrolment wait), or none after a
  // stop once connected or revoked.
  base::Error Run(const base::Context& ctx) override;
  // The machine resumed: the current or next wait ends after a further 0 to 5 s.
  void Wake() override { wake.Raise(); }
  // A Windows session changed: the tray manager looks again.
  void SessionChanged() override { trayKick.Raise(); }

  // The reconnect loop (step 8 of Run), with the credentials Run has prepared, for the
  // enrolled state set by setEnrolledState.
  base::Error reconnectLoop(const base::Context& ctx, const config::CertPool& pool,
                            identity::ClientCertificate certificate);
  // Sets the enrolled record without writing it (it comes from the state file or enrolment).
  void setEnrolledState(config::State state);

  // What the rooms see (AgentServices).
  const AgentBasics& basics() const override { return basics_; }
  std::shared_ptr<platform::KeyStorage> keys() const override { return keys_; }
  void setHealth(const std::string& status, const std::string& detail, const config::State* state,
                 X509* leaf) override;
  void heartbeatHealth() override;
  bool sleep(const base::Context& ctx, base::Duration d) override;
  config::State enrolledState() const override;
  base::Error updateEnrolledState(const std::function<bool(config::State&)>& change) override;
  std::string inventoryHash() const override;
  void setInventoryHash(std::string hash) override;
  bool tryTakeBusy() override;
  void releaseBusy() override;
  std::optional<base::CancelFunc> sessionCancel(const std::string& id) override;
  HelpDesk* helpDesk() const override { return help.get(); }
  CommandRunner* commands() const override { return cmds.get(); }
  SessionBroker* sessionOffers() const override { return offers.get(); }
  UpdatePoller* updatePoller() const override { return updates.get(); }

  // Running remote-control sessions: id to cancel function.
  void addSession(const std::string& id, base::CancelFunc cancel);
  void removeSession(const std::string& id);

  // Raised by Wake and SessionChanged (one slot each, never blocking).
  base::WakeSignal wake;
  base::WakeSignal trayKick;

  // Neighbours, set once by the graph before Run.
  std::shared_ptr<HelpDesk> help;
  std::shared_ptr<CommandRunner> cmds;
  std::shared_ptr<Enrolment> enrolment;
  std::shared_ptr<GatewaySession> gateway;
  std::shared_ptr<SessionBroker> offers;
  std::shared_ptr<UpdatePoller> updates;
  // The one reboot notice of the service (REBOOT commands, the restart after updates).
  std::shared_ptr<rebootPrompt> reboot;

 private:
  void writeHealthLocked();
  void healthLoop(const base::Context& ctx);
  base::Error runEnrolled(const base::Context& ctx, config::State state,
                          const config::Config& config);

  const AgentBasics basics_;
  const std::shared_ptr<platform::KeyStorage> keys_;
  std::atomic<bool> sessionBusy{false};

  mutable std::mutex mu;
  std::string lastInvHash;  // guarded by mu

  std::mutex healthMu;
  config::Health health;  // guarded by healthMu

  mutable std::mutex stateMu;
  config::State state_;  // guarded by stateMu, with every write of the state file

  std::mutex sessionsMu;
  std::map<std::string, base::CancelFunc> sessions;  // guarded by sessionsMu

  // Last: destroyed first, so the runner's task ends before what it uses. Made by the first
  // Run, guarded by mu.
  std::optional<base::TaskGroup> cmdsTask_;
};

}  // namespace vls::core
