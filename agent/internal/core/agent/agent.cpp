/*
 * Runs the agent's life from start to stop: Run loads the configuration, obtains the enrolled
 * state, then hands it to runEnrolled, which prepares key, certificate and trust pool for
 * reconnectLoop. That loop holds one gateway session at a time and picks the next step from the
 * error the session ended with: reconnect at once, stop for good, or wait as reconnectWait
 * decides. Beside it, a health task rewrites the health file periodically. Health, enrolled state
 * and session table each have their own mutex, so other threads can use them while the loop is
 * blocked in a session.
 */
#include "agent/internal/core/agent/agent.hpp"

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/grant.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/identity/key.hpp"
#include "base/quote.hpp"
#include "base/task.hpp"

namespace vls::core {
namespace {

// Runs a function when the scope ends, whichever way.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F fn) : fn_(std::move(fn)) {}
  // A copy would run the function a second time, so copying is forbidden. The function must not
  // throw: it runs in a destructor, where an exception ends the process.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { fn_(); }

 private:
  F fn_;
};

}  // namespace

base::Duration reconnectWait(backoff& b, base::Random& random, const base::Error& err,
                             base::Duration lasted, const std::function<bool()>& networkGrant) {
  // The order of the rules matters. Say 40 s is drawn: a network grant cuts it to 2 s, but after
  // close 4409 those 2 s are below 300 s and become 300 to 360 s. Close 4426 comes last and
  // overrides whatever was computed.
  if (lasted >= kBackoffResetAfter) b.attempt = 0;
  base::Duration delay = b.next(random);
  if (delay > kNetworkGrantDelay && networkGrant && networkGrant()) delay = kNetworkGrantDelay;
  if (isClose(err, kCloseConflict) && delay < kConflictDelay) {
    delay = kConflictDelay + random.DurationBelow(kConflictJitter);
  }
  if (isClose(err, kCloseUpgradeRequired)) return kUpgradeRequiredWait;
  return delay;
}

void Agent::setHealth(const std::string& status, const std::string& detail,
                      const config::State* state, X509* leaf) {
  std::lock_guard lock(healthMu);
  health.version = kVersion;
  health.status = status;
  health.detail = detail;
  // A null state, or a leaf that yields no expiry, leaves the earlier value in the record, so the
  // "stopped" record still carries the agent id.
  if (state) health.agent_id = state->agent_id;
  if (std::optional<base::Time> expiry = identity::certificateExpiry(leaf)) {
    health.certificate_expires_at = expiry;
  }
  if (status == "connected") {
    base::Time now = basics_.clock->Now().UTC();
    health.connected_at = now;
    health.last_heartbeat_at = now;
  }
  writeHealthLocked();
}

// Changes the record in memory only; the file gets the new time at the next write, normally the
// health loop's.
void Agent::heartbeatHealth() {
  std::lock_guard lock(healthMu);
  health.last_heartbeat_at = basics_.clock->Now().UTC();
}

// The caller holds healthMu. sessionsMu is taken inside it, so code holding sessionsMu must not
// call setHealth, or the two could deadlock. A failed write is logged and otherwise ignored.
void Agent::writeHealthLocked() {
  health.updated_at = basics_.clock->Now().UTC();
  {
    std::lock_guard lock(sessionsMu);
    health.active_sessions = static_cast<int>(sessions.size());
  }
  if (base::Error err = config::SaveHealth(basics_.paths, health)) {
    basics_.log.Warn("écriture du diagnostic de l'agent", {logging::Err(err)});
  }
}

void Agent::healthLoop(const base::Context& ctx) {
  for (;;) {
    base::Timer tick = basics_.clock->NewTimer(kHealthInterval);
    if (!base::Select(ctx, {&tick})) return;
    // Locked after the wait and released at the end of each turn, so setHealth is not held up for
    // the 10 s interval.
    std::lock_guard lock(healthMu);
    writeHealthLocked();
  }
}

bool Agent::sleep(const base::Context& ctx, base::Duration d) {
  base::Timer timer = basics_.clock->NewTimer(d);
  enum class Woke { kTimer, kWake };
  base::Result<Woke> first =
      base::Select<Woke>(ctx, {{Woke::kTimer, &timer}, {Woke::kWake, &wake}});
  if (!first) return false;
  if (*first == Woke::kWake) {
    // Empties the signal, so that this same wake does not also cut short the next sleep.
    wake.TryTake();
    // Spread the reconnections of every agent woken by the same event (a network coming back).
    base::Timer jitter = basics_.clock->NewTimer(basics_.random->DurationBelow(kWakeJitter));
    if (!base::Select(ctx, {&jitter})) return false;
  }
  return !ctx.Err();
}

void Agent::addSession(const std::string& id, base::CancelFunc cancel) {
  std::lock_guard lock(sessionsMu);
  // An id already present gets the new cancel function in place of the old one.
  sessions[id] = std::move(cancel);
}

void Agent::removeSession(const std::string& id) {
  std::lock_guard lock(sessionsMu);
  sessions.erase(id);
}

std::string Agent::inventoryHash() const {
  std::lock_guard lock(mu);
  return lastInvHash;
}

void Agent::setInventoryHash(std::string hash) {
  std::lock_guard lock(mu);
  lastInvHash = std::move(hash);
}

bool Agent::tryTakeBusy() {
  bool expected = false;
  // Of several threads calling at once, only one changes false to true and gets true; the others
  // get false without waiting.
  return sessionBusy.compare_exchange_strong(expected, true);
}

// Does not check who holds the flag, so only a caller that got true from tryTakeBusy may call it.
void Agent::releaseBusy() { sessionBusy.store(false); }

std::optional<base::CancelFunc> Agent::sessionCancel(const std::string& id) {
  std::lock_guard lock(sessionsMu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return std::nullopt;
  // Returns a copy, so the caller invokes it without sessionsMu held and it may itself lead to
  // removeSession.
  return it->second;
}

base::Error Agent::Run(const base::Context& ctx) {
  setHealth("enrolling", "Démarrage de l'agent", nullptr, nullptr);

  base::TaskGroup healthTask(ctx);
  healthTask.Go("santé", [this](const base::Context& c) { healthLoop(c); });
  // Declared after healthTask, so it runs before that task is destroyed. It covers every return
  // below, errors included.
  OnExit stopped([&] {
    // The health loop ends before the last write.
    healthTask.Cancel();
    healthTask.Wait();
    setHealth("stopped", "Service arrêté", nullptr, nullptr);
  });

  base::Result<config::LoadedConfig> loaded = config::LoadConfig(basics_.paths);
  if (!loaded)
    return base::Errorf("configuration {}: {}", basics_.paths.Config.string(), loaded.error());
  if (loaded->invalid) {
    return base::Errorf("configuration {}: {}", basics_.paths.Config.string(), loaded->invalid);
  }
  const config::Config& cfg = loaded->config;
  basics_.log.Info("agent démarré",
                   {logging::Str("version", kVersion), logging::Str("server", cfg.server_url),
                    logging::Str("base", basics_.paths.Base.string())});

  base::Result<config::State> state = enrolment->ensureEnrolled(ctx, cfg);
  if (!state) return state.error();

  if (state->status == "REVOKED") {
    setHealth("revoked", "Agent révoqué", &*state, nullptr);
    basics_.log.Error(
        "agent révoqué : aucune connexion ne sera tentée. Un ré-enrollment (nouveau jeton) est "
        "nécessaire.");
    // Blocks here instead of returning, so the service stays up and the health loop keeps writing
    // "revoked" until the stop.
    ctx.Done().Wait();
    return {};
  }
  return runEnrolled(ctx, *state, cfg);
}

base::Error Agent::runEnrolled(const base::Context& ctx, config::State state,
                               const config::Config& cfg) {
  help->setState(state, false);

  auto [trayCtx, cancelTrays] = base::WithCancel(ctx);
  std::function<void()> stopTrays = help->startTrays(trayCtx);
  // cancel comes first, so the tray context is already done when stopTrays is called. stopTrays is
  // held by reference and must stay declared above this guard.
  OnExit trays([cancel = cancelTrays, &stopTrays] {
    cancel();
    if (stopTrays) stopTrays();
  });

  // The command runner lives until the service stops (the context given to Run), not only as
  // long as this call; the Agent's destructor ends and joins it.
  {
    std::lock_guard lock(mu);
    if (!cmdsTask_) {
      cmdsTask_.emplace(ctx);
      // The task holds its own shared pointer to the runner, which keeps it alive whatever happens
      // to the field.
      cmdsTask_->Go("commandes", [cmds = cmds](const base::Context& c) { cmds->run(c); });
    }
  }

  base::Result<std::shared_ptr<identity::Key>> key =
      identity::OpenKey(keys_, state.key_provider, state.key_name, state.key_machine);
  if (!key) {
    return base::Errorf("clé agent {} introuvable ({}) : ré-enrollment nécessaire",
                        base::Quote(state.key_name), key.error());
  }
  // Runs once reconnectLoop has returned, so no session of the loop is still using the key.
  OnExit closeKey([k = *key] { k->Close(); });

  base::Result<std::string> chain = config::ReadFile(basics_.paths.CertChain);
  if (!chain) return chain.error();
  base::Result<identity::ClientCertificate> certificate = (*key)->TLSCertificate(*chain);
  if (!certificate) return certificate.error();
  base::Result<config::CertPool> pool = cfg.CAPool();
  if (!pool) return pool.error();

  // Must precede reconnectLoop, which reads the record through enrolledState at each turn rather
  // than taking it as an argument.
  setEnrolledState(std::move(state));
  return reconnectLoop(ctx, *pool, std::move(*certificate));
}

config::State Agent::enrolledState() const {
  std::lock_guard lock(stateMu);
  return state_;
}

void Agent::setEnrolledState(config::State state) {
  std::lock_guard lock(stateMu);
  state_ = std::move(state);
}

// `change` runs with stateMu held, so it must not call enrolledState or updateEnrolledState.
// Returning false skips only the write: whatever it altered in the record stays.
base::Error Agent::updateEnrolledState(const std::function<bool(config::State&)>& change) {
  std::lock_guard lock(stateMu);
  if (!change(state_)) return {};
  return config::SaveState(basics_.paths, state_);
}

base::Error Agent::reconnectLoop(const base::Context& ctx, const config::CertPool& pool,
                                 identity::ClientCertificate certificate) {
  // Pairs the key already open with the chain file as it is now on disk.
  auto reread = [&]() -> base::Result<identity::ClientCertificate> {
    if (!certificate.key) return base::Fail(base::New("clé agent absente"));
    base::Result<std::string> chain = config::ReadFile(basics_.paths.CertChain);
    if (!chain) return base::Fail(chain.error());
    return certificate.key->TLSCertificate(*chain);
  };

  backoff delays{kReconnectMin, kReconnectMax};
  while (!ctx.Err()) {
    config::State state = enrolledState();
    setHealth("connecting", "Connexion au serveur d'assistance", &state, certificate.leaf());
    base::Duration started = basics_.clock->Monotonic();
    base::Error err = gateway->session(ctx, state, pool, certificate);
    // The session may have changed the record through updateEnrolledState, so the copy taken
    // before it is refreshed.
    state = enrolledState();

    // Reconnects at once with the new chain, without a wait and with the backoff restarted. Here a
    // failed reread ends the loop, since the new certificate is the reason for reconnecting.
    if (base::Is(err, errCertActivate)) {
      base::Result<identity::ClientCertificate> renewed = reread();
      if (!renewed) return renewed.error();
      certificate = std::move(*renewed);
      delays.attempt = 0;
      continue;
    }
    // A stop also ends the session; leaving here keeps it from being recorded as a lost
    // connection.
    if (ctx.Err()) break;
    if (base::Is(err, errRevoked)) {
      setHealth("revoked", "Agent révoqué par le serveur", &state, certificate.leaf());
      help->markRevoked();
      (void)updateEnrolledState([](config::State& s) {
        // Stored in the state file so that a later Run finds REVOKED and makes no connection.
        s.status = "REVOKED";
        return true;
      });
      basics_.log.Error("agent révoqué par le serveur : arrêt définitif des connexions");
      ctx.Done().Wait();
      break;
    }
    // A certificate renewed during the connection is picked up here.
    if (base::Result<identity::ClientCertificate> renewed = reread()) {
      certificate = std::move(*renewed);
    }
    setHealth("disconnected", err.message(), &state, certificate.leaf());

    base::Duration wait =
        reconnectWait(delays, *basics_.random, err, basics_.clock->Since(started), [this] {
          // reconnectWait calls this only for a delay above 2 s, so the grant is not loaded after
          // short waits.
          std::optional<ResumeGrant> grant = loadGrant(basics_.paths, *basics_.clock);
          return grant && grant->kind == "network";
        });
    basics_.log.Warn(
        "connexion au serveur perdue",
        {logging::Err(err), logging::Str("retry_in", base::FormatDurationSeconds(wait))});
    // The result can be ignored: the loop condition checks the context again.
    sleep(ctx, wait);
  }
  return {};
}

Agent::~Agent() = default;

}  // namespace vls::core
