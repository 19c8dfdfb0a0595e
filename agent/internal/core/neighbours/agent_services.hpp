// What the rooms of the core see of the service object (the Agent of core/agent): a few
// services behind a small interface, never the object itself.
//
// Thread safety: every method may be called from any thread; none blocks for long, except
// sleep, which waits as it says.
#pragma once

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/random.hpp"

namespace vls::core {

// The service's layout, logger, clock and random source, and whether it runs as the machine's
// service. A plain value; the clock and the random source outlive everything that holds one.
struct AgentBasics {
  config::Paths paths;
  logging::Logger log;
  const base::Clock* clock = nullptr;
  base::Random* random = nullptr;
  bool machine = false;
};

class AgentServices {
 public:
  virtual ~AgentServices() = default;

  virtual const AgentBasics& basics() const = 0;
  // The key storage of the device key.
  virtual std::shared_ptr<platform::KeyStorage> keys() const = 0;

  // The health record and file (health.json): see the Agent.
  virtual void setHealth(const std::string& status, const std::string& detail,
                         const config::State* state, X509* leaf) = 0;
  virtual void heartbeatHealth() = 0;
  // Waits for `d`, a wake (then a further [0, 5 s) that only `ctx` cuts) or the end of `ctx`;
  // true when `ctx` is still live.
  virtual bool sleep(const base::Context& ctx, base::Duration d) = 0;

  // The enrolled identity, one record for the whole service; updateEnrolledState applies
  // `change` under its lock and writes the state file when `change` returns true.
  virtual config::State enrolledState() const = 0;
  virtual base::Error updateEnrolledState(const std::function<bool(config::State&)>& change) = 0;

  // The hash of the last inventory the gateway received ("" before the first).
  virtual std::string inventoryHash() const = 0;
  virtual void setInventoryHash(std::string hash) = 0;

  // The busy flag that a remote-control session, a self-update installation and the
  // activation of a renewed certificate exclude each other with: true when it was free and is
  // now taken by the caller, who releases it.
  virtual bool tryTakeBusy() = 0;
  virtual void releaseBusy() = 0;

  // The cancel function of a running remote-control session.
  virtual std::optional<base::CancelFunc> sessionCancel(const std::string& id) = 0;

  // The neighbours a connection serves; null when the service has none.
  virtual HelpDesk* helpDesk() const = 0;
  virtual CommandRunner* commands() const = 0;
  virtual SessionBroker* sessionOffers() const = 0;
  virtual UpdatePoller* updatePoller() const = 0;
};

}  // namespace vls::core
