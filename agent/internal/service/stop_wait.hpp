// Stopping the installed service and waiting until it and its process are gone.
#pragma once

#include <cstdint>

#include "agent/internal/platform/system.hpp"
#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::service {

// The limits of a stop: the status is polled every kStopPoll, at most kStopPolls times, then the
// service's process is awaited for at most kProcessExitLimit.
inline constexpr base::Duration kStopPoll = std::chrono::milliseconds(500);
inline constexpr int kStopPolls = 40;
inline constexpr base::Duration kProcessExitLimit = std::chrono::seconds(20);

// Sends Stop to the service and waits until it reports stopped and its process has ended. A
// service that is already stopped succeeds at once; one still not stopped after the last poll
// gives "le service ne s'arrête pas"; a refused control on a service that is not stopped, or a
// failed poll, gives the manager's error.
base::Error stopAndWait(const platform::System& system, const std::string& name);

// Waits at most `limit` for the process `id` to end (0: nothing to wait for); reports nothing.
void waitProcessExit(const platform::System& system, uint32_t id, base::Duration limit);

}  // namespace vls::service
