/*
 * Builds the program paths in steps: the other two functions extend the result of systemDir, so
 * the fallback for a missing variable is decided there alone.
 */
#include "agent/internal/core/commands/system_paths.hpp"

#include <string>

#include "base/path_text.hpp"

namespace vls::core {

std::filesystem::path systemDir(const platform::Environment& environment) {
  std::string root = environment.Get("SystemRoot");
  // An unset variable reads as empty, so this one check covers both cases.
  if (root.empty()) root = kDefaultSystemRoot;
  return base::TextPath(root) / "System32";
}

std::filesystem::path cmdExe(const platform::Environment& environment) {
  return systemDir(environment) / "cmd.exe";
}

std::filesystem::path powershellExe(const platform::Environment& environment) {
  return systemDir(environment) / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

}  // namespace vls::core
