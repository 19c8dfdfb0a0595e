// The object graph of the running agent, as the service start-up and the `run` command build
// it: the Agent, then its neighbours in order (help desk, command runner, enrolment, gateway
// session). Nothing runs and nothing is read until Run.
#pragma once

#include <memory>

#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/core/agent/session_offer.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/trays/tray_manager.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::core {

// The graph with the real enrolment and gateway connection over the facilities of `system`
// (key storage, inventory sources, policy registry, proxy settings, host names, environment,
// processes, code pages, shutdown, network interfaces), through one network Dialer for the
// process, with the real command runner, reboot prompt and self-update (which acts only in
// service mode, `machine`), the help-desk broker and the session offers (over the in-process
// engine of this version).
std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     const platform::System& system,
                                     const base::Clock& clock = base::SystemClock(),
                                     base::Random& random = base::SystemRandom());

// What the tray manager of `agent` uses: its mode, log, clock and state directory, `desk`, its
// reboot prompt's choices, its session-change signal, the running executable as the tray
// program and this process's id. `agent`, `desk` and `system`'s facilities outlive the manager.
trayDeps agentTrayDeps(Agent& agent, helpDesk& desk, const platform::System& system);

// What the session offers of `agent` use: its busy flag and running sessions, the local floor
// of `system`'s registry, the console identity of its sessions, its reboot prompt's restart and
// runLocalSession over `engine`. `agent` and `system`'s facilities outlive the broker.
offerDeps agentOfferDeps(Agent& agent, const platform::System& system,
                         std::shared_ptr<localEngine> engine);

}  // namespace vls::core
