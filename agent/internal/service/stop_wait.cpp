/*
 * Stops a service in two stages: first the manager has to report it stopped, then its process has
 * to end. The process id is read before the stop is sent.
 */
#include "agent/internal/service/stop_wait.hpp"

#include <thread>

namespace vls::service {

base::Error stopAndWait(const platform::System& system, const std::string& name) {
  platform::ServiceManager& manager = *system.service_manager;
  base::Result<platform::ServiceStatus> before = manager.Query(name);
  // A failed query gives 0, which skips the process wait.
  uint32_t pid = before ? before->process_id : 0;

  base::Result<platform::ServiceStatus> answer =
      manager.Control(name, platform::ServiceControl::kStop);
  // A refusal still succeeds if a second query shows the service stopped.
  if (!answer) {
    base::Result<platform::ServiceStatus> now = manager.Query(name);
    if (now && now->state == platform::ServiceState::kStopped) return {};
    return answer.error();
  }
  platform::ServiceState state = answer->state;
  // 40 polls of 500 ms allow about 20 seconds.
  for (int polls = 0; state != platform::ServiceState::kStopped; ++polls) {
    if (polls == kStopPolls) return base::New("le service ne s'arrête pas");
    std::this_thread::sleep_for(kStopPoll);
    base::Result<platform::ServiceStatus> now = manager.Query(name);
    if (!now) return now.error();
    state = now->state;
  }
  waitProcessExit(system, pid, kProcessExitLimit);
  return {};
}

void waitProcessExit(const platform::System& system, uint32_t id, base::Duration limit) {
  if (id == 0) return;
  system.processes->WaitForExit(id, limit);
}

}  // namespace vls::service
