// Starting and stopping the session helper: the child process that runs a remote session in
// the console user's desktop session, reached over a private pipe made for that user alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/this_process.hpp"
#include "agent/internal/platform/tokens.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

extern const base::Error errNoConsoleSession;  // "aucune session console active"

// What the service's runners take from the system. Every member is set.
struct runnerSystem {
  std::shared_ptr<platform::Sessions> sessions;
  std::shared_ptr<platform::Tokens> tokens;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::ThisProcess> self;
};

// The desktop of the interactive user.
inline constexpr std::string_view kUserDesktop = "winsta0\\default";

// "\"<program>\" session-helper --pipe \"<pipe>\" --parent <service pid>"
std::string helperCommandLine(const std::filesystem::path& program, std::string_view pipe,
                              uint32_t servicePid);

// A started session helper and the server end of its pipe, both owned by the caller.
struct launchedHelper {
  std::unique_ptr<platform::Process> process;
  std::unique_ptr<session::HelperPipe> pipe;
};

// Starts the session helper as the user logged on at the console, with that user's own
// environment (never the service's: a block that cannot be made fails the launch), on the
// user's desktop, after making its pipe for that user's SID. Errors: errNoConsoleSession;
// "aucun utilisateur interactif: <cause>"; the duplication's, the token's, the pipe's and the
// own path's errors unchanged; "environnement de l'utilisateur : <cause>";
// "CreateProcessAsUser: <cause>". On failure nothing is left behind (the pipe is closed).
base::Result<launchedHelper> launchHelperProcess(const runnerSystem& system);

// Waits up to 5 s for the helper to end; when it has not, terminates it with exit code 1 and
// waits up to 5 s more. Errors are ignored: the caller goes on in any case.
void finishHelperProcess(platform::Process& process, const base::Clock& clock);

}  // namespace vls::core
