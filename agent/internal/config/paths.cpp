#include "agent/internal/config/paths.hpp"

#include <string>

#include "agent/internal/platform/known_folders.hpp"
#include "base/path_text.hpp"

namespace vls::config {
namespace {

namespace fs = std::filesystem;

// The platform's path join: `dir` and `name` joined, then cleaned. lexically_normal keeps a
// relative result relative and turns "" into "", so an empty `dir` gives `name` alone.
fs::path Join(const fs::path& dir, std::string_view name) {
  return (dir / fs::path(name)).lexically_normal();
}

}  // namespace

Paths NewPaths(const fs::path& base) {
  Paths p;
  p.Base = base;
  p.Config = Join(base, "config.json");
  p.StateDir = Join(base, "state");
  p.State = Join(p.StateDir, "agent.json");
  p.CertChain = Join(p.StateDir, "agent-chain.pem");
  p.Token = Join(p.StateDir, "enroll.token");
  p.Setup = Join(p.StateDir, "setup.json");
  p.EnrollResult = Join(p.StateDir, "enroll-result.json");
  p.Health = Join(p.StateDir, "health.json");
  p.LogDir = Join(base, "logs");
  return p;
}

Paths ServicePaths(const platform::Environment& environment) {
  std::string program_data = environment.Get("ProgramData");
  fs::path folder = program_data.empty() ? platform::DefaultProgramData(environment)
                                         : base::TextPath(program_data);
  return NewPaths(Join(folder, kDataFolderName));
}

}  // namespace vls::config
