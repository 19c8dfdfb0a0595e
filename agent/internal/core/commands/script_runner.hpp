// Scripts through cmd.exe and Windows PowerShell: the technician's RUN_SCRIPT command
// (runScript) and the scripts the agent writes itself, such as the Windows Update ones
// (runPowerShell).
//
// Each script is written as a file of the commands folder (mode 0600; the folder is 0700 and
// made by the command runner), run there through runHidden with the interpreter's full path,
// and deleted on every way out, whatever the outcome.
//
//   cmd          <id>.cmd, run with the raw line "<cmdExe>" /d /s /c ""<file>""
//   powershell,  <id>.ps1, run as <powershellExe> -NoLogo -NoProfile -NonInteractive
//   sh             -ExecutionPolicy Bypass -File <file>, each argument quoted by the Windows
//                  rules when it needs to be
//
// Failures before the run: FAILED, -1, "Dossier de travail inaccessible : " + reason (no
// commands folder) or "Écriture du script impossible : " + reason. Otherwise the outcome is
// runHidden's. A script file that cannot be deleted is logged at Warn
// ("commandes : suppression du script", "fichier", "err").
//
// Blocking, on the command runner's task.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/hidden_process.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/environment.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

// What running a script needs. Plain value.
struct scriptDeps {
  std::shared_ptr<platform::Environment> environment;  // "SystemRoot"
  // The commands folder (created when missing), or why it cannot be had.
  std::function<base::Result<std::filesystem::path>()> scriptDir;
  processDeps process;
  logging::Logger log;
};

// The RUN_SCRIPT executor: `params` as ParseCommandParams gave them (the shell is "cmd",
// "powershell" or "sh"; the limit is timeout_seconds).
cmdOutcome runScript(const scriptDeps& deps, const base::Context& ctx, std::string_view id,
                     const protocol::ScriptParams& params);

// An agent script: "<name>.ps1" holding agentScriptContent(body), run under Windows PowerShell
// as above with `limit`. `name` is chosen by the agent; it is filtered like a command id
// (scriptBaseName), so it can never name a file outside the commands folder.
cmdOutcome runPowerShell(const scriptDeps& deps, const base::Context& ctx, std::string_view name,
                         std::string_view body, base::Duration limit);

// The arguments given to powershell.exe before the script's path.
inline constexpr std::string_view kPowerShellSwitches[] = {
    "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};

}  // namespace vls::core
