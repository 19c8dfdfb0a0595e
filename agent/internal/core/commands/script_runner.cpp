#include "agent/internal/core/commands/script_runner.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/commands/script_files.hpp"
#include "agent/internal/core/commands/system_paths.hpp"

namespace vls::core {
namespace {

// Deletes the script file when the run is over, on every way out.
class scriptFileRemover {
 public:
  scriptFileRemover(std::filesystem::path path, const logging::Logger& log)
      : path_(std::move(path)), log_(log) {}
  scriptFileRemover(const scriptFileRemover&) = delete;
  scriptFileRemover& operator=(const scriptFileRemover&) = delete;
  ~scriptFileRemover() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) {
      log_.Warn("commandes : suppression du script",
                {logging::Str("fichier", path_.string()), logging::Str("err", ec.message())});
    }
  }

 private:
  std::filesystem::path path_;
  const logging::Logger& log_;
};

enum class interpreter { cmd, powershell };

cmdOutcome runFile(const scriptDeps& deps, const base::Context& ctx, interpreter kind,
                   const std::string& fileName, const std::string& content, base::Duration limit) {
  base::Result<std::filesystem::path> dir = deps.scriptDir();
  if (!dir) return failed("Dossier de travail inaccessible : " + dir.error().message());
  std::filesystem::path file = *dir / fileName;
  if (base::Error err = config::WriteFileAtomic(file, content)) {
    return failed("Écriture du script impossible : " + err.message());
  }
  scriptFileRemover remover(file, deps.log);

  if (kind == interpreter::cmd) {
    std::filesystem::path program = cmdExe(*deps.environment);
    // cmd.exe takes the rest of the line after /c as the command; with /s it removes the
    // outer pair of quotes and keeps the inner ones around the path.
    std::string line = "\"" + program.string() + "\" /d /s /c \"\"" + file.string() + "\"\"";
    return runHidden(deps.process, ctx, limit, *dir, program, line, {});
  }
  std::vector<std::string> args(std::begin(kPowerShellSwitches), std::end(kPowerShellSwitches));
  args.push_back(file.string());
  return runHidden(deps.process, ctx, limit, *dir, powershellExe(*deps.environment), "", args);
}

}  // namespace

cmdOutcome runScript(const scriptDeps& deps, const base::Context& ctx, std::string_view id,
                     const protocol::ScriptParams& params) {
  std::string baseName = scriptBaseName(id);
  base::Duration limit = std::chrono::seconds(params.timeout_seconds);
  if (params.shell == "cmd") {
    return runFile(deps, ctx, interpreter::cmd, baseName + ".cmd", cmdScriptContent(params.script),
                   limit);
  }
  // "powershell" and "sh" both run under Windows PowerShell.
  return runFile(deps, ctx, interpreter::powershell, baseName + ".ps1",
                 powershellScriptContent(params.script), limit);
}

cmdOutcome runPowerShell(const scriptDeps& deps, const base::Context& ctx, std::string_view name,
                         std::string_view body, base::Duration limit) {
  // The name is the agent's own, but it goes through the same filter as an id all the same.
  return runFile(deps, ctx, interpreter::powershell, scriptBaseName(name) + ".ps1",
                 agentScriptContent(body), limit);
}

}  // namespace vls::core
