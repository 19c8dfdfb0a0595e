// What the service control handler runs: the agent, seen as a Runner.
#pragma once

#include "base/context.hpp"
#include "base/errors.hpp"

namespace vls::service {

// The work of the service. The handler calls Run once, on a thread of its own, and Wake from the
// handler's thread while Run runs.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs until `ctx` ends (the service is stopping) or by itself; the error that ended it, or
  // none. Must return promptly once `ctx` is done.
  virtual base::Error Run(const base::Context& ctx) = 0;
  // The machine has resumed from sleep. Never blocks.
  virtual void Wake() = 0;
};

// Implemented, beside Runner, by runners that want to hear of session changes (a user logged
// on, off, locked or unlocked a Windows session). Called from the handler's thread; never
// blocks.
class SessionNotifier {
 public:
  virtual ~SessionNotifier() = default;
  virtual void SessionChanged() = 0;
};

}  // namespace vls::service
