#include "agent/internal/service/names.hpp"

#include "base/path_text.hpp"

namespace vls::service {

std::filesystem::path ProgramDir(const platform::System& system) {
  std::string value = system.environment->Get("ProgramFiles");
  if (!value.empty()) return base::TextPath(value) / kProductFolder;
  // The system's own answer: "C:\Program Files" on Windows, the platform root's stand-in on
  // Linux.
  base::Result<std::filesystem::path> folder =
      system.known_folders->Path(platform::KnownFolder::kProgramFiles);
  return (folder ? *folder : std::filesystem::path("C:\\Program Files")) / kProductFolder;
}

std::filesystem::path InstalledProgram(const platform::System& system) {
  return ProgramDir(system) / kProgramFileName;
}

}  // namespace vls::service
