// The service object: the health file, the enrolled identity, the long-lived tasks and the one
// gateway connection kept alive by the reconnect loop.
//
// The object graph is built by plain construction (no work in constructors): the Agent with its
// layout, mode and logger, then its neighbours (help desk, command runner, enrolment, gateway
// session) set in its fields before Run. See graph.hpp for the graph of the executable.
//
// Threads: Run is called once, from one thread; Wake and SessionChanged from any thread, at any
// time (they never block); setHealth and heartbeatHealth from any thread. Every timer and random
// draw goes through `clock` and `random`, which outlive the Agent.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/core/backoff.hpp"
#include "agent/internal/core/neighbours.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/service/runner.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/random.hpp"
#include "base/sync.hpp"

namespace vls::core {

// The program's version and the support telephone number, constants of the build.
inline constexpr const char* kVersion = "0.3.21";
inline constexpr const char* kSupportPhone = "01 99 00 41 27";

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

class Agent final : public service::Runner, public service::SessionNotifier {
 public:
  Agent(config::Paths paths, bool machine, logging::Logger log,
        std::shared_ptr<platform::KeyStorage> keys, const base::Clock& clock, base::Random& random)
      : Paths(std::move(paths)),
        Machine(machine),
        Log(std::move(log)),
        keys_(std::move(keys)),
        clock_(clock),
        random_(random) {}
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Joins the command runner's task, which ends with the context given to Run: that context
  // must be done before the Agent is destroyed.
  ~Agent() override;

  // The main loop: see the file comment. Returns the error that ended it (configuration, key,
  // certificate, trust pool, the context's error during the enrolment wait), or none after a
  // stop once connected or revoked.
  base::Error Run(const base::Context& ctx) override;
  // The machine resumed: the current or next wait ends after a further 0 to 5 s.
  void Wake() override { wake.Raise(); }
  // A Windows session changed: the tray manager looks again.
  void SessionChanged() override { trayKick.Raise(); }

  // Health record and file (health.json).
  void setHealth(const std::string& status, const std::string& detail, const config::State* state,
                 X509* leaf);
  void heartbeatHealth();
  // Waits for `d`, a wake (then a further [0, 5 s) that only `ctx` cuts) or the end of `ctx`;
  // true when `ctx` is still live.
  bool sleep(const base::Context& ctx, base::Duration d);

  // The reconnect loop (step 8 of Run), with the credentials Run has prepared, for the
  // enrolled state set by setEnrolledState.
  base::Error reconnectLoop(const base::Context& ctx, const config::CertPool& pool,
                            identity::ClientCertificate certificate);

  // The enrolled identity: one record shared by the main loop and every connection, so a
  // change one of them stores (names from a hello, the revocation) is seen by all.
  config::State enrolledState() const;
  // Sets the record without writing it (it comes from the state file or from enrolment).
  void setEnrolledState(config::State state);
  // Applies `change` to the record under its lock and, when `change` returns true, writes the
  // state file under the same lock; the write's error.
  base::Error updateEnrolledState(const std::function<bool(config::State&)>& change);

  const config::Paths Paths;
  const bool Machine;
  const logging::Logger Log;
  base::WakeSignal wake;
  std::mutex mu;
  std::string lastInvHash;  // guarded by mu
  std::atomic<bool> sessionBusy{false};
  base::WakeSignal trayKick;

  // Running remote-control sessions: id to cancel function.
  void addSession(const std::string& id, base::CancelFunc cancel);
  void removeSession(const std::string& id);
  std::optional<base::CancelFunc> sessionCancel(const std::string& id);

  // Neighbours, set once before Run.
  std::shared_ptr<HelpDesk> help;
  std::shared_ptr<CommandRunner> cmds;
  std::shared_ptr<Enrolment> enrolment;
  std::shared_ptr<GatewaySession> gateway;
  std::shared_ptr<SessionBroker> offers;
  std::shared_ptr<UpdatePoller> updates;
  // The one reboot notice of the service (REBOOT commands, the restart after updates).
  std::shared_ptr<rebootPrompt> reboot;

  const base::Clock& clock() const { return clock_; }
  base::Random& random() const { return random_; }
  const std::shared_ptr<platform::KeyStorage>& keys() const { return keys_; }

 private:
  void writeHealthLocked();
  void healthLoop(const base::Context& ctx);
  base::Error runEnrolled(const base::Context& ctx, config::State state,
                          const config::Config& config);

  std::shared_ptr<platform::KeyStorage> keys_;
  const base::Clock& clock_;
  base::Random& random_;

  std::mutex healthMu;
  config::Health health;  // guarded by healthMu

  mutable std::mutex stateMu;
  config::State state_;  // guarded by stateMu, with every write of the state file

  std::mutex sessionsMu;
  std::map<std::string, base::CancelFunc> sessions;  // guarded by sessionsMu

  std::thread cmdsTask_;  // guarded by mu until joined
};

}  // namespace vls::core
