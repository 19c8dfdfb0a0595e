// The Linux backend of child processes and jobs (see processes.hpp for the contract and the
// mapping of signals to exit codes).
//
// Each started process has a thread of its own that waits for its end and reaps it, so a
// process whose handle is dropped never stays a zombie; it is signalled through a pidfd, which
// cannot reach another process that later reuses its pid.
#pragma once

#include <memory>

#include "agent/internal/platform/processes.hpp"

namespace vls::platform {

std::shared_ptr<Processes> NewLinuxProcesses();

// The Windows exit code of a wait status (waitpid's), `terminated_with` being the code given to
// Terminate when the process was ended through this facility.
uint32_t ExitCodeOfStatus(int status, std::optional<uint32_t> terminated_with);

}  // namespace vls::platform
