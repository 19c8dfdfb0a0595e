// The object graph of the running agent, as the service start-up and the `run` command build
// it: the Agent, then its neighbours in order (help desk, command runner, enrolment, gateway
// session). Nothing runs and nothing is read until Run.
#pragma once

#include <memory>

#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::core {

// The graph with the help-desk broker and stand-ins for enrolment and the gateway session. `clock`
// and `random` outlive the Agent; `keys` is the key storage of the device key.
std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     std::shared_ptr<platform::KeyStorage> keys,
                                     const base::Clock& clock = base::SystemClock(),
                                     base::Random& random = base::SystemRandom());

// The graph with the real enrolment and gateway connection over the facilities of `system`
// (key storage, inventory sources, policy registry, proxy settings, host names, environment,
// processes, code pages, shutdown, network interfaces), through one network Dialer for the
// process, with the real command runner, reboot prompt and self-update (which acts only in
// service mode, `machine`) and the help-desk broker; session offers are still stand-ins.
std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     const platform::System& system,
                                     const base::Clock& clock = base::SystemClock(),
                                     base::Random& random = base::SystemRandom());

}  // namespace vls::core
