// Where one agent instance keeps its files.
//
// The layout is fixed relative to a base directory: the configuration at the top, the state
// files in "state", the log in "logs". The installed service uses the folder VELISTO under the
// ProgramData folder (ServicePaths); the `run` command uses the directory of its --data-dir flag
// (NewPaths). Nothing here touches the disk.
//
// A plain value: copy it freely and use it from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/internal/platform/environment.hpp"

namespace vls::config {

struct Paths {
  std::filesystem::path Base;          // the base directory, as given
  std::filesystem::path Config;        // Base/config.json
  std::filesystem::path StateDir;      // Base/state: other packages keep their state files here
  std::filesystem::path State;         // StateDir/agent.json: the enrolled identity
  std::filesystem::path CertChain;     // StateDir/agent-chain.pem
  std::filesystem::path Token;         // StateDir/enroll.token
  std::filesystem::path Setup;         // StateDir/setup.json
  std::filesystem::path EnrollResult;  // StateDir/enroll-result.json
  std::filesystem::path Health;        // StateDir/health.json
  std::filesystem::path LogDir;        // Base/logs

  friend bool operator==(const Paths&, const Paths&) = default;
};

// The name of the data folder under ProgramData.
inline constexpr std::string_view kDataFolderName = "VELISTO";

// The layout under `base`. Every path but Base is joined and cleaned (redundant separators and
// "." elements disappear; ".." after a name cancels it); an empty base gives relative paths
// ("config.json", "state/agent.json", "logs").
Paths NewPaths(const std::filesystem::path& base);

// The installed service's layout: NewPaths of VELISTO under the variable "ProgramData" of
// `environment`, or under the platform's DefaultProgramData when that is empty or unset.
Paths ServicePaths(const platform::Environment& environment);

}  // namespace vls::config
