/*
 * Polls the health file until it shows a connection made since the service's start, under a
 * context whose time limit is separate from the caller's. budgetOf measures the caller's time,
 * HealthWindow turns it into a fresh context, and waitHealthy polls under that context, judging
 * each reading with healthyAfter.
 */
#include "agent/internal/service/health_wait.hpp"

#include <tuple>

#include "agent/internal/config/load.hpp"
#include "agent/internal/service/versions.hpp"
#include "base/clock.hpp"

namespace vls::service {

bool healthyAfter(const config::Health& health, const std::string& agent_id,
                  const std::string& version, base::Time start, base::Time now) {
  if (health.status != "connected") return false;
  if (health.agent_id != agent_id) return false;
  if (version.empty() ? !parseVersion(health.version) : health.version != version) return false;
  // The bounds are not symmetric: a record dated exactly at the start or exactly 5 s ahead passes,
  // one exactly 30 s old does not.
  if (health.updated_at.Before(start)) return false;
  if (health.updated_at.After(now.Add(kHealthAhead))) return false;
  if (now.Sub(health.updated_at) >= kHealthFresh) return false;
  return health.connected_at && !health.connected_at->Before(start);
}

base::Result<std::string> waitHealthy(const base::Context& ctx, const std::string& agent_id,
                                      const std::string& version, base::Time start,
                                      const config::Paths& paths) {
  const base::Clock& clock = base::SystemClock();
  for (;;) {
    base::Result<config::Health> health = config::LoadHealth(paths);
    if (health && healthyAfter(*health, agent_id, version, start, clock.Now())) {
      return health->version;
    }
    // Sleep returns an error once the context ends. The file is read before the first sleep, so
    // even an ended context gets one reading.
    if (base::Sleep(ctx, clock, kHealthPoll)) {
      return base::Fail(
          base::New("la connexion sécurisée au serveur n'a pas été confirmée dans le délai prévu ; "
                    "vérifiez Internet et réessayez"));
    }
  }
}

// The result is negative when the deadline has already passed.
std::optional<base::Duration> budgetOf(const base::Context& ctx) {
  std::optional<base::Time> deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  return deadline->Sub(base::SystemClock().Now());
}

// WithoutCancel drops both the caller's deadline and its cancellation; the hook then restores the
// cancellation alone, by ignoring any other reason for the caller's end.
HealthWindow::HealthWindow(const base::Context& caller, std::optional<base::Duration> budget) {
  base::Context detached = base::WithoutCancel(caller);
  std::tie(ctx_, cancel_) =
      budget ? base::WithTimeout(detached, *budget) : base::WithCancel(detached);
  // The caller's own deadline is replaced by the budget; its cancellation still counts.
  hook_ = base::AfterFunc(caller, [caller, cancel = cancel_] {
    if (base::Is(caller.Err(), base::ErrCanceled)) cancel();
  });
}

HealthWindow::~HealthWindow() {
  // Waits out a hook that is already running before the context is cancelled and the members go
  // away.
  hook_.StopAndWait();
  cancel_();
}

bool sessionActive(const config::Paths& paths) {
  base::Result<config::Health> health = config::LoadHealth(paths);
  if (!health || health->active_sessions <= 0) return false;
  return base::SystemClock().Now().Sub(health->updated_at) < kHealthFresh;
}

}  // namespace vls::service
