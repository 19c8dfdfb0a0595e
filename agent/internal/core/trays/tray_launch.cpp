// Starting a tray: in service mode as the session's user with that user's environment, in the
// run mode as a plain child of the agent.
#include <fmt/format.h>

#include "agent/internal/core/trays/tray_manager.hpp"
#include "agent/internal/platform/command_line.hpp"

namespace vls::core {

namespace {

// The exit code of a tray the manager ends.
constexpr uint32_t kKilledTray = 1;

}  // namespace

// Never fails: when the lookup does, the SID itself serves as the name. Domain DESK and user ana
// give DESK\ana; with no domain the user stands alone.
std::string trayManager::accountName(const std::string& sid) const {
  base::Result<platform::AccountName> account = d_.system.tokens->LookupAccount(sid);
  if (!account) return sid;
  if (account->domain.empty()) return account->user;
  return account->domain + "\\" + account->user;
}

// Wraps a started process in the form the manager works with. Both closures share ownership of the
// process object, so it lives for as long as either of them does.
std::shared_ptr<trayProc> trayManager::procOf(uint32_t session, std::string user,
                                              std::shared_ptr<platform::Process> process) const {
  auto proc = std::make_shared<trayProc>();
  proc->session = session;
  proc->pid = process->Id();
  proc->user = std::move(user);
  // Monotonic time, because onExit subtracts it to get the length of the run and a change of the
  // wall clock must not distort that.
  proc->started = clock().Monotonic();
  proc->wait = [process, clock = d_.basics.clock](base::Duration d) {
    // The wait hangs on the background context, not on the manager's, so it can still last the
    // full d while the agent is stopping.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), d, *clock);
    // False covers a wait that failed as well as one that ran out of time.
    const bool ended = process->Wait(ctx).has_value();
    cancel();
    return ended;
  };
  proc->kill = [process] { (void)process->Terminate(kKilledTray); };
  return proc;
}

// Gathers all that the start needs before starting anything: token, SID, pipe, environment. Once
// the pipe exists, each failure path closes it before returning.
base::Result<trayLaunch> trayManager::launch(uint32_t session) const {
  base::Result<std::filesystem::path> exe = d_.executablePath();
  if (!exe) return base::Fail(exe.error());
  if (!d_.basics.machine) return launchDev(session, *exe);

  platform::Tokens& tokens = *d_.system.tokens;
  base::Result<std::unique_ptr<platform::Token>> token = tokens.SessionUserToken(session);
  if (!token) return base::Fail(token.error());
  // The later steps all use this duplicate, so the SID, the environment and the process belong to
  // the same user.
  base::Result<std::unique_ptr<platform::Token>> primary = (*token)->Duplicate();
  if (!primary) return base::Fail(primary.error());
  base::Result<std::string> sid = (*primary)->User();
  if (!sid) return base::Fail(sid.error());
  std::string user = accountName(*sid);
  // The pipe comes before the process because its name goes on the tray's command line. It is made
  // for the user's SID, as the tray runs under that account and not under the service's.
  base::Result<std::unique_ptr<session::HelperPipe>> pipe =
      session::NewHelperPipe(*d_.system.named_pipes, *sid);
  if (!pipe) return base::Fail(pipe.error());
  // Without the user's own environment the tray would get the service's: no launch then.
  base::Result<std::vector<std::string>> environment = (*primary)->EnvironmentBlock();
  if (!environment) {
    (*pipe)->Close();
    return base::Fail(environment.error());
  }

  platform::StartRequest request;
  request.application = *exe;
  request.command_line = fmt::format("\"{}\" tray --pipe \"{}\" --parent {}", exe->string(),
                                     (*pipe)->Name, d_.servicePid);
  request.environment = std::move(*environment);
  request.creation_flags = platform::CreationFlags::kNoWindow;
  // A borrowed pointer: primary keeps the token alive until this function returns, which is after
  // Start.
  request.token = primary->get();
  base::Result<std::unique_ptr<platform::Process>> started = d_.system.processes->Start(request);
  if (!started) {
    (*pipe)->Close();
    return base::Fail(base::Errorf("CreateProcessAsUser: {}", started.error()));
  }
  // From here the caller owns both the process and the pipe.
  return trayLaunch{procOf(session, std::move(user), std::move(*started)), std::move(*pipe)};
}

// The run-mode counterpart of launch, with the same order and the same closing of the pipe on
// failure.
base::Result<trayLaunch> trayManager::launchDev(uint32_t session,
                                                const std::filesystem::path& exe) const {
  base::Result<std::unique_ptr<platform::Token>> own = d_.system.tokens->ProcessToken(0);
  if (!own) return base::Fail(own.error());
  // The child runs under the agent's own account, so the pipe is made for that SID.
  base::Result<std::string> sid = (*own)->User();
  if (!sid) return base::Fail(sid.error());
  base::Result<std::unique_ptr<session::HelperPipe>> pipe =
      session::NewHelperPipe(*d_.system.named_pipes, *sid);
  if (!pipe) return base::Fail(pipe.error());
  base::Result<std::string> line = platform::BuildCommandLine(
      {exe.string(), "tray", "--pipe", (*pipe)->Name, "--parent", std::to_string(d_.servicePid)});
  if (!line) {
    (*pipe)->Close();
    return base::Fail(line.error());
  }
  // Neither token nor environment is set, which is what makes this a plain child.
  platform::StartRequest request;
  request.application = exe;
  request.command_line = std::move(*line);
  base::Result<std::unique_ptr<platform::Process>> started = d_.system.processes->Start(request);
  if (!started) {
    (*pipe)->Close();
    return base::Fail(started.error());
  }
  return trayLaunch{procOf(session, accountName(*sid), std::move(*started)), std::move(*pipe)};
}

}  // namespace vls::core
