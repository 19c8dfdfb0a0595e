/*
 * Builds the agent and its parts, and turns the platform facilities into the small sets of
 * callbacks that each part works with. Most callbacks hold the agent by plain pointer or
 * reference: the agent owns the parts that own them, so a shared_ptr back to it would form a cycle
 * that is never freed. Several of them look up a neighbour such as the reboot prompt when called,
 * not when built, which lets parts refer to ones created later. A restart command, for instance,
 * goes from the runner's executors to the reboot prompt, whose frames go out through the help
 * desk, while the user's choice comes back through the tray callbacks.
 */
#include "agent/internal/core/agent/graph.hpp"

#include "agent/internal/core/agent/console_identity.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/core/agent/session_engine.hpp"
#include "agent/internal/core/commands/command_runner.hpp"
#include "agent/internal/core/commands/platform_commands.hpp"
#include "agent/internal/core/commands/reboot_prompt.hpp"
#include "agent/internal/core/commands/software.hpp"
#include "agent/internal/core/commands/wake_on_lan.hpp"
#include "agent/internal/core/commands/windows_update.hpp"
#include "agent/internal/core/gateway/enrolment.hpp"
#include "agent/internal/core/gateway/gateway.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/selfupdate/self_update.hpp"
#include "agent/internal/policy/local_floor.hpp"

namespace vls::core {

namespace {

// The help-desk broker of `agent`, which replays the reboot prompt's shown notice to new trays.
std::shared_ptr<helpDesk> newHelpDesk(Agent& agent) {
  auto desk = std::make_shared<helpDesk>(agent.basics(), kVersion, kSupportPhone);
  // The desk is made before the reboot prompt, so the prompt is looked up at each call; until
  // there is one, there is no frame to replay.
  desk->rebootFrame = [a = &agent]() -> std::optional<helpdesk::Frame> {
    return a->reboot ? a->reboot->frame() : std::nullopt;
  };
  return desk;
}

}  // namespace

trayDeps agentTrayDeps(Agent& agent, helpDesk& desk, const platform::System& system) {
  trayDeps deps;
  deps.basics = agent.basics();
  deps.system = system;
  deps.help = &desk;
  deps.choose = [a = &agent](const std::string& user, const std::string& id, int later) {
    // A choice that arrives while there is no reboot prompt is dropped.
    if (a->reboot) a->reboot->choose(user, id, later);
  };
  deps.kick = &agent.trayKick;
  // The path is looked up when the tray manager asks for it, whereas the process id is read right
  // here, with 0 standing for a system without a process facility.
  deps.executablePath = [process = system.this_process] { return process->ExecutablePath(); };
  deps.servicePid = system.this_process ? system.this_process->ProcessId() : 0;
  return deps;
}

namespace {

// The executors of the command runner: the platform dispatch (scripts, the reboot notice),
// Windows Update through its scripts, the software executors through winget and the
// uninstallers, and Wake-on-LAN over the system's network interfaces. `runner` and `agent`
// outlive the executors (they are the runner's own).
commandExecutors runnerExecutors(commandRunner& runner, Agent& agent,
                                 const platform::System& system) {
  // Filled first because the Windows Update and software sets below copy their script, process and
  // reboot parts from it.
  platformDeps deps;
  deps.registry = system.registry;
  deps.scripts.environment = system.environment;
  // Asked of the runner at each use, so the executors keep no copy of the directory.
  deps.scripts.scriptDir = [&runner] { return runner.scriptDir(); };
  deps.scripts.process.processes = system.processes;
  deps.scripts.process.codePages = system.code_pages;
  deps.scripts.process.clock = agent.basics().clock;
  deps.scripts.log = agent.basics().log;
  deps.sendResult = [&runner](const agentv1::CommandResult& result) { runner.sendResult(result); };
  deps.reboot = [&agent](const base::Context& ctx, const rebootProgress& progress,
                         const rebootRequest& request) {
    // Dereferenced without a test: the reboot prompt must be in place before a command runs.
    // NewAgentGraph sets it before it installs these executors.
    return agent.reboot->run(ctx, progress, request);
  };
  deps.storeWindowsUpdates = [&runner](agentv1::WindowsUpdates u) {
    runner.storeWindowsUpdates(std::move(u));
  };
  deps.storeSoftwareUpdates = [&runner](agentv1::SoftwareUpdates u) {
    runner.storeSoftwareUpdates(std::move(u));
  };

  windowsUpdateDeps wu;
  wu.scripts = deps.scripts;
  wu.requestScan = [&runner] { runner.requestScan(); };
  wu.reboot = deps.reboot;
  // Shared by pointer because `wu` is copied into both the scan and the install executor; the two
  // copies must see the same group of tasks.
  wu.restarts = std::make_shared<base::TaskGroup>();

  softwareDeps sw;
  sw.winget.environment = system.environment;
  sw.winget.process = deps.scripts.process;
  sw.registry = system.registry;
  sw.scriptDir = deps.scripts.scriptDir;
  sw.refreshInventory = [&runner] { runner.refreshInventory(); };
  sw.requestSoftwareScan = [&runner] { runner.requestSoftwareScan(); };

  commandExecutors e;
  // Each executor carries its own copy of `wu` or `sw`, since these locals are gone once the
  // function returns.
  e.scanUpdates = [wu](const base::Context& ctx) { return scanUpdates(wu, ctx); };
  e.describeUpdates = describeUpdates;
  e.installUpdates = [wu](const base::Context& ctx, const protocol::UpdateInstallParams& params,
                          bool rebootDisabled, const std::string& technician) {
    return installUpdates(wu, ctx, params, rebootDisabled, technician);
  };
  e.scanSoftware = [sw](const base::Context& ctx) { return scanSoftware(sw, ctx); };
  e.describeSoftwareUpdates = describeSoftwareUpdates;
  e.updateSoftware = [sw](const base::Context& ctx, const protocol::SoftwareUpdateParams& p) {
    return updateSoftware(sw, ctx, p);
  };
  e.installSoftware = [sw](const base::Context& ctx, const protocol::SoftwareInstallParams& p) {
    return installSoftware(sw, ctx, p);
  };
  e.uninstallSoftware = [sw](const base::Context& ctx, const protocol::SoftwareUninstallParams& p) {
    return uninstallSoftware(sw, ctx, p);
  };
  // Moves `deps` away, so anything that copies from it has to come earlier. The finished executors
  // arrive as an argument at each call; capturing `e` here would refer to a local that is still
  // being filled.
  e.platform = [deps = std::move(deps)](const commandExecutors& executors, const base::Context& ctx,
                                        const agentv1::AgentCommand& command,
                                        const protocol::CommandParams& params) {
    return runPlatform(deps, executors, ctx, command, params);
  };
  e.wake = [interfaces = system.network_interfaces](const std::vector<std::string>& macs) {
    return sendMagicPackets(macs, *interfaces);
  };
  return e;
}

}  // namespace

std::shared_ptr<Agent> NewAgentGraph(config::Paths paths, bool machine, logging::Logger log,
                                     const platform::System& system, const base::Clock& clock,
                                     base::Random& random) {
  // `paths` and `log` are moved into the agent, so everything below reads them through
  // agent->basics().
  auto agent = std::make_shared<Agent>(std::move(paths), machine, std::move(log),
                                       system.key_storage, clock, random);
  netpath::Dialer::Options options;
  options.environment = system.environment;
  options.proxy_settings = system.proxy_settings;
  options.host_names = system.host_names;
  // Kept by address, so the clock must outlive the graph.
  options.clock = &clock;
  // This one dialer serves the HTTPS posts, the gateway connection, the self-update and the
  // session engine, so they share the same proxy and host name sources.
  auto dialer = std::make_shared<netpath::Dialer>(std::move(options));
  HttpsPost post = NewHttpsPost(dialer, clock);
  inventory::Sources sources = inventory::SourcesOf(system, clock);

  auto desk = newHelpDesk(*agent);
  // Set after construction because the tray settings point back at the desk. They are gathered
  // once, here; the trays start only when the desk calls this. The desk is held by plain pointer,
  // as a shared one would make it own itself.
  desk->trays = [deps = agentTrayDeps(*agent, *desk, system)](const base::Context& ctx) {
    return startTrays(deps, ctx);
  };
  agent->help = desk;
  auto runner = std::make_shared<commandRunner>(agent->basics());
  agent->reboot = std::make_shared<rebootPrompt>(clock, system.shutdown);
  agent->reboot->send = [a = agent.get()](const helpdesk::Frame& frame) {
    // Without a help desk the frame goes nowhere and the result is 0.
    return a->help ? a->help->broadcast(frame) : 0;
  };
  // The executors refer to the runner that stores them, so it has to exist first and they are
  // handed over in a second step.
  runner->setExecutors(runnerExecutors(*runner, *agent, system));
  agent->cmds = runner;
  agent->enrolment = std::make_shared<AgentEnrolment>(*agent, sources, post);
  // Takes the same inventory sources and HTTPS post as the enrolment above.
  agent->gateway =
      std::make_shared<AgentGateway>(*agent, dialer, ConnDeps{sources, system.registry, post});
  agent->updates = std::make_shared<selfUpdate>(
      *agent, selfUpdateOptions{dialer, system.processes, std::nullopt, std::string(kVersion)});
  agent->offers = std::make_shared<sessionOffers>(
      agentOfferDeps(*agent, system, NewSessionEngine(system, dialer)));
  return agent;
}

offerDeps agentOfferDeps(Agent& agent, const platform::System& system,
                         std::shared_ptr<localEngine> engine) {
  offerDeps deps;
  deps.basics = agent.basics();
  // Evaluated at each call, so a changed policy applies without rebuilding the graph.
  deps.floor = [registry = system.registry] { return policy::LocalFloor(*registry); };
  deps.takeBusy = [&agent] { return agent.tryTakeBusy(); };
  deps.releaseBusy = [&agent] { agent.releaseBusy(); };
  deps.addSession = [&agent](const std::string& id, base::CancelFunc cancel) {
    agent.addSession(id, std::move(cancel));
  };
  deps.removeSession = [&agent](const std::string& id) { agent.removeSession(id); };
  deps.screenIdentity = [sessions = system.sessions] {
    // An empty identity fits neither kind of resume grant, so without a sessions facility a
    // returning technician's offer is not waived through.
    return sessions ? screenIdentity(*sessions) : std::string();
  };
  localRunner runner{agent.basics().log, agent.basics().machine, std::move(engine), newDirectLink};
  // Held by shared_ptr because `runner` ends up inside a std::function, which may be copied; the
  // copies then share one set of service parts.
  auto service = std::make_shared<serviceParts>();
  service->system = {system.sessions, system.tokens, system.processes, system.named_pipes,
                     system.this_process};
  service->paths = agent.basics().paths;
  service->clock = agent.basics().clock;
  service->registry = system.registry;
  service->attention = system.secure_attention;
  service->machine = agent.basics().machine;
  runner.service = std::move(service);
  // Moves `runner` away, so its service parts must be attached before this point.
  deps.run = [runner = std::move(runner)](const base::Context& ctx, const sessionRequest& request) {
    return runLocalSession(runner, ctx, request);
  };
  deps.rebootDevice = [&agent](base::Duration delay, const std::string& message) {
    // The caller gets an error it can report when there is no reboot prompt, unlike the tray's
    // choice, which is silently dropped.
    if (!agent.reboot) return base::New("redémarrage indisponible");
    return agent.reboot->rebootDevice(delay, message);
  };
  return deps;
}

}  // namespace vls::core
