// Stand-ins for the neighbours of the main loop that this version of the agent does not have
// yet: enrolment, the gateway connection and the command runner.
//
// They let the agent run end to end (health file, enrolment wait, stop) and say plainly, in
// French, what is missing:
// - enrolment returns the stored identity when there is one; otherwise it logs at Warn
//   "enrollment indisponible" with the error kEnrolmentMissing and waits for the end of the
//   context (as the real wait does while no identity can be had), returning the context's error;
// - the gateway session fails at once with kGatewayMissing (the reconnect loop then waits);
// - the command runner waits for the end of its context.
#pragma once

#include <memory>

#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"

namespace vls::core {

inline const base::Error kEnrolmentMissing =
    base::New("l'enrollment n'est pas disponible dans cette version de l'agent");
inline const base::Error kGatewayMissing =
    base::New("la connexion à la gateway n'est pas disponible dans cette version de l'agent");

// The stand-in enrolment reads the stored state under `basics.paths` and logs on `basics.log`.
std::shared_ptr<Enrolment> NewStandInEnrolment(AgentBasics basics);
std::shared_ptr<GatewaySession> NewStandInGateway();
std::shared_ptr<CommandRunner> NewStandInCommandRunner();

}  // namespace vls::core
