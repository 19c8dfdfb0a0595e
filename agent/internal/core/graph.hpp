// The object graph of the running agent, as the service start-up and the `run` command build
// it: the Agent, then its neighbours in order (help desk, command runner, enrolment, gateway
// session). Nothing runs and nothing is read until Run.
#pragma once

#include <memory>

#include "agent/internal/core/agent.hpp"

namespace vls::core {

// `clock` and `random` outlive the Agent; `keys` is the key storage of the device key.
std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     std::shared_ptr<platform::KeyStorage> keys,
                                     const base::Clock& clock = base::SystemClock(),
                                     base::Random& random = base::SystemRandom());

}  // namespace vls::core
