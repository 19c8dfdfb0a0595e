#include "agent/internal/core/graph.hpp"

#include "agent/internal/core/enrolment.hpp"
#include "agent/internal/core/gateway.hpp"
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

std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     const platform::System& system, const base::Clock& clock,
                                     base::Random& random) {
  auto agent = std::make_shared<Agent>(std::move(paths), machine, std::move(log),
                                       system.key_storage, clock, random);
  netpath::Dialer::Options options;
  options.environment = system.environment;
  options.proxy_settings = system.proxy_settings;
  options.host_names = system.host_names;
  options.clock = &clock;
  // One dialer serves both the HTTPS posts and the gateway connection, so both work from the same
  // environment, proxy settings and host names.
  auto dialer = std::make_shared<netpath::Dialer>(std::move(options));
  HttpsPost post = NewHttpsPost(dialer, clock);
  inventory::Sources sources = inventory::SourcesOf(system, clock);

  agent->help = NewStandInHelpDesk();
  agent->cmds = NewStandInCommandRunner();
  agent->enrolment = std::make_shared<AgentEnrolment>(*agent, sources, post);
  agent->gateway =
      std::make_shared<AgentGateway>(*agent, dialer, ConnDeps{sources, system.registry, post});
  return agent;
}

}  // namespace vls::core
