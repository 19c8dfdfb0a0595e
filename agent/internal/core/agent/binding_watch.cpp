/*
 * Polls a condition on its own thread and cancels a context when it fails; destruction cancels
 * first, so the join is not left waiting for the condition.
 */
#include "agent/internal/core/agent/binding_watch.hpp"

#include "agent/internal/core/agent/service_runners.hpp"
#include "base/sync.hpp"

namespace vls::core {

bindingWatch::bindingWatch(base::Context ctx, base::CancelFunc end, const base::Clock& clock,
                           std::function<bool()> holds)
    : end_(end) {
  // The clock is captured by reference and must outlive the task.
  task_ = std::thread([ctx = std::move(ctx), end, &clock, holds = std::move(holds)] {
    base::Timer tick = clock.NewTimer(kBindingCheckInterval);
    while (base::Select(ctx, {&tick})) {
      if (!holds()) {
        end();
        return;
      }
      tick.Reset(kBindingCheckInterval);
    }
  });
}

bindingWatch::~bindingWatch() {
  end_();
  task_.join();
}

}  // namespace vls::core
