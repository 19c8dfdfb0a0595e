#include "agent/internal/core/graph.hpp"

#include "agent/internal/core/stand_ins.hpp"

namespace vls::core {

std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     std::shared_ptr<platform::KeyStorage> keys,
                                     const base::Clock& clock, base::Random& random) {
  auto agent = std::make_shared<Agent>(std::move(paths), machine, std::move(log), std::move(keys),
                                       clock, random);
  agent->help = NewStandInHelpDesk();
  agent->cmds = NewStandInCommandRunner();
  agent->enrolment = NewStandInEnrolment(*agent);
  agent->gateway = NewStandInGateway();
  return agent;
}

}  // namespace vls::core
