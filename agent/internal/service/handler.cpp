/*
 * Runs a Runner on its own thread under the service control protocol. Execute reports the start,
 * then waits on two queues at once: the thread's result and the control requests. Either Run ends
 * by itself or a stop arrives; the context is then cancelled, and after a stop the wait for Run is
 * bounded. The result queue is shared with the thread, which may outlive Execute.
 */
#include "agent/internal/service/handler.hpp"

#include <thread>

#include "base/sync.hpp"

namespace vls::service {
namespace {

using platform::ServiceControl;
using platform::ServiceState;
using platform::ServiceStatus;

// By default no controls are accepted, which is what the start and stop pending reports use.
ServiceStatus StatusOf(ServiceState state, uint32_t accepted = 0) {
  ServiceStatus status;
  status.state = state;
  status.accepted_controls = accepted;
  return status;
}

}  // namespace

Handler::Handler(std::shared_ptr<Runner> runner, const base::Clock& clock)
    : runner_(std::move(runner)), clock_(clock) {}

platform::ServiceHandler::Exit Handler::Execute(
    const std::vector<std::string>& /*arguments*/,
    base::Queue<platform::ServiceChangeRequest>& requests, platform::ServiceStatusSink& status) {
  status.Report(StatusOf(ServiceState::kStartPending));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Shared with Run's thread, so that the thread can always deliver its result and end, even
  // after the handler has stopped waiting for it.
  auto result = std::make_shared<base::Queue<base::Error>>(1);
  // Captures copies and not `this`, so a detached thread does not touch the handler. Run's single
  // result fits the queue's one slot.
  std::thread run_thread(
      [runner = runner_, ctx = ctx, result] { result->TrySend(runner->Run(ctx)); });

  ServiceStatus current = StatusOf(ServiceState::kRunning, kAcceptedControls);
  status.Report(current);

  bool stop_requested = false;
  base::Error run_error;
  bool run_returned = false;
  while (!stop_requested && !run_returned) {
    enum class Ready { kRunEnded, kRequest };
    Ready ready =
        base::Select<Ready>({{Ready::kRunEnded, result.get()}, {Ready::kRequest, &requests}});
    if (ready == Ready::kRunEnded) {
      if (std::optional<base::Error> err = result->TryReceive()) {
        run_error = *err;
        run_returned = true;
      }
      // Without a received result the loop simply waits again.
      continue;
    }
    std::optional<platform::ServiceChangeRequest> request = requests.TryReceive();
    if (!request) {
      // Closed: the dispatcher is going away; stop as for a Stop control.
      if (requests.IsClosed()) stop_requested = true;
      continue;
    }
    switch (request->control) {
      case ServiceControl::kStop:
      case ServiceControl::kShutdown:
        stop_requested = true;
        break;
      case ServiceControl::kInterrogate:
        // Repeats the last running status, as an interrogation changes nothing.
        status.Report(current);
        break;
      case ServiceControl::kPowerEvent:
        // Other power events, such as going to sleep, are ignored.
        if (request->event_type == platform::kPowerBroadcastResumeAutomatic) runner_->Wake();
        break;
      case ServiceControl::kSessionChange:
        // SessionNotifier is optional: for a runner that does not implement it the cast gives null
        // and the event is dropped.
        if (auto* notifier = dynamic_cast<SessionNotifier*>(runner_.get())) {
          notifier->SessionChanged();
        }
        break;
      default:
        break;
    }
  }

  // Reported before the cancellation, so the stop is visible while Run winds down.
  status.Report(StatusOf(ServiceState::kStopPending));
  cancel();

  // If Run ended by itself its result is already here, and no wait is needed.
  if (stop_requested) {
    base::Timer limit = clock_.NewTimer(kStopWait);
    enum class Stop { kRunEnded, kTimeUp };
    if (base::Select<Stop>({{Stop::kRunEnded, result.get()}, {Stop::kTimeUp, &limit}}) ==
        Stop::kRunEnded) {
      run_error = result->TryReceive().value_or(base::Error());
      run_returned = true;
    }
  }
  if (run_returned) {
    // The result has already been delivered, so the thread has next to nothing left to do and the
    // join is short.
    run_thread.join();
  } else {
    // Run is still going: leave its thread running; the owner ends the process (Abandoned).
    abandoned_.store(true);
    run_thread.detach();
  }
  // An error returned by Run becomes exit code 1.
  return Exit{false, run_error ? 1u : 0u};
}

}  // namespace vls::service
