// Confirming that a restarted service is healthy: the health file it writes says it is
// connected to the gateway with the expected identity and version, since the restart.
#pragma once

#include <optional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::service {

// How far ahead of the reading a health record may be dated, and how old it may be.
inline constexpr base::Duration kHealthAhead = std::chrono::seconds(5);
inline constexpr base::Duration kHealthFresh = std::chrono::seconds(30);
// The pause between two readings of the health file.
inline constexpr base::Duration kHealthPoll = std::chrono::milliseconds(500);

// Whether `health`, read at `now`, shows the service started at `start` connected as
// `agent_id` with `version`: status "connected", same identity, same version (an empty
// `version`: any valid version), updated since the start, not more than kHealthAhead after
// `now` and less than kHealthFresh before it, connected since the start.
bool healthyAfter(const config::Health& health, const std::string& agent_id,
                  const std::string& version, base::Time start, base::Time now);

// Reads the health file at once and then every kHealthPoll until healthyAfter holds, and returns
// the version it showed; an unreadable file counts as not healthy yet. When `ctx` ends first:
// "la connexion sécurisée au serveur n'a pas été confirmée dans le délai prévu ; vérifiez Internet
// et réessayez".
base::Result<std::string> waitHealthy(const base::Context& ctx, const std::string& agent_id,
                                      const std::string& version, base::Time start,
                                      const config::Paths& paths);

// The context of a health wait: it gets the whole time the caller gave (`budget`, measured when
// the operation began), counted from its making (the service's start), so the stop, the copies
// and the manager's waits before it never eat into it; it also ends when `caller` is cancelled.
// No budget: no limit but the caller's cancellation. Destroying it ends it.
class HealthWindow {
 public:
  HealthWindow(const base::Context& caller, std::optional<base::Duration> budget);
  ~HealthWindow();
  HealthWindow(const HealthWindow&) = delete;
  HealthWindow& operator=(const HealthWindow&) = delete;
  const base::Context& context() const { return ctx_; }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::StopFunc hook_;
};
// The time `ctx` gives from now, or nullopt when it has no deadline.
std::optional<base::Duration> budgetOf(const base::Context& ctx);

// Whether the health file, read now, shows an active session recorded less than kHealthFresh
// ago (an unreadable or older file does not).
bool sessionActive(const config::Paths& paths);

}  // namespace vls::service
