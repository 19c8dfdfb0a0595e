// The elevated relaunch of the own executable.
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cmd/vls-agent/command.hpp"
#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/this_process.hpp"

namespace vls::cmd {

// Joins the arguments into the single string that an elevated start takes, each escaped so that it
// splits back into the same argument, then starts the own executable with it and puts a declined
// prompt into plain words.
std::string elevatedParameters(const std::vector<std::string>& args) {
  std::string parameters;
  for (const std::string& arg : args) {
    if (!parameters.empty()) parameters += ' ';
    parameters += platform::EscapeArg(arg);
  }
  return parameters;
}

base::Error relaunchElevated(Invocation& inv, const std::vector<std::string>& args) {
  base::Result<std::filesystem::path> self = inv.system.this_process->ExecutablePath();
  if (!self) return base::Errorf("chemin de l'exécutable: {}", self.error());
  base::Error err = inv.system.this_process->StartElevated(*self, elevatedParameters(args));
  // Only the cancelled code gets this text; other errors, and the empty one of a success, go back
  // unchanged.
  if (err && platform::CodeOf(err) == platform::kErrorCancelled) {
    return base::New(
        "les droits administrateur sont nécessaires pour installer ou désinstaller VELISTO");
  }
  return err;
}

}  // namespace vls::cmd
