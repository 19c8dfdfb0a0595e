/*
 * Starts the session helper as the user at the console, and later makes sure that it ends. The
 * launch goes from the console session to its user's token, then to a pipe made for that user's
 * SID, and last to the process; any failing step returns its error at once. On success the caller
 * receives the process and the pipe together, and finishHelperProcess is there for the end of the
 * process's life.
 */
#include "agent/internal/core/agent/helper_launch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "agent/internal/session/services/transfer_files.hpp"
#include "base/context.hpp"

namespace vls::core {

const base::Error errNoConsoleSession = base::New("aucune session console active");

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kHelperEndWait = 5s;
constexpr uint32_t kTerminatedExitCode = 1;

// Closes the pipe on every failure after it was made; a launch that succeeds hands it over.
struct pipeGuard {
  // A reference to the owner's pointer, not a copy: once the pipe has been moved out, it is null
  // and the destructor does nothing.
  std::unique_ptr<session::HelperPipe>& pipe;
  ~pipeGuard() {
    if (pipe) pipe->Close();
  }
};

bool waitForEnd(platform::Process& process, const base::Clock& clock) {
  // Built on the background context, so a session that is already cancelled still gives the helper
  // its full five seconds. Any exit code counts as ended; false means that the wait itself failed
  // or ran out.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kHelperEndWait, clock);
  const bool ended = process.Wait(ctx).has_value();
  cancel();
  return ended;
}

}  // namespace

std::string helperCommandLine(const std::filesystem::path& program, std::string_view pipe,
                              uint32_t servicePid) {
  // The quotes keep a path with spaces in one argument, as in "C:\My Dir\a.exe" session-helper
  // --pipe "p" --parent 412.
  return fmt::format("\"{}\" session-helper --pipe \"{}\" --parent {}", session::PathText(program),
                     pipe, servicePid);
}

base::Result<launchedHelper> launchHelperProcess(const runnerSystem& system) {
  const uint32_t console = system.sessions->ActiveConsoleSessionId();
  if (console == platform::kNoConsoleSession) return base::Fail(errNoConsoleSession);
  base::Result<std::unique_ptr<platform::Token>> userToken =
      system.tokens->SessionUserToken(console);
  if (!userToken) {
    return base::Fail(
        base::New(fmt::format("aucun utilisateur interactif: {}", userToken.error().message())));
  }
  // The SID, the environment and the process start all use this one duplicate, so they describe
  // the same user.
  base::Result<std::unique_ptr<platform::Token>> token = (*userToken)->Duplicate();
  if (!token) return base::Fail(token.error());
  base::Result<std::string> sid = (*token)->User();
  if (!sid) return base::Fail(sid.error());
  base::Result<std::unique_ptr<session::HelperPipe>> made =
      session::NewHelperPipe(*system.pipes, *sid);
  if (!made) return base::Fail(made.error());
  std::unique_ptr<session::HelperPipe> pipe = std::move(*made);
  pipeGuard guard{pipe};

  // The helper never gets the service's variables: without the user's own it does not start.
  base::Result<std::vector<std::string>> environment = (*token)->EnvironmentBlock();
  if (!environment) {
    return base::Fail(base::New(
        fmt::format("environnement de l'utilisateur : {}", environment.error().message())));
  }
  base::Result<std::filesystem::path> program = system.self->ExecutablePath();
  if (!program) return base::Fail(program.error());

  platform::StartRequest request;
  request.application = *program;
  request.command_line = helperCommandLine(*program, pipe->Name, system.self->ProcessId());
  request.environment = std::move(*environment);
  request.creation_flags = platform::CreationFlags::kNoWindow;
  // Borrowed: `token` must live until Start has returned.
  request.token = token->get();
  request.desktop = std::string(kUserDesktop);
  base::Result<std::unique_ptr<platform::Process>> process = system.processes->Start(request);
  if (!process) {
    return base::Fail(base::New(fmt::format("CreateProcessAsUser: {}", process.error().message())));
  }
  // Moving the pipe out also disarms the guard, so this must come after the last step that can
  // fail.
  launchedHelper launched{std::move(*process), std::move(pipe)};
  return launched;
}

void finishHelperProcess(platform::Process& process, const base::Clock& clock) {
  // A helper that doesn't leave by itself within five seconds is terminated and given five more,
  // so the call takes about ten seconds at worst.
  if (waitForEnd(process, clock)) return;
  (void)process.Terminate(kTerminatedExitCode);
  (void)waitForEnd(process, clock);
}

}  // namespace vls::core
