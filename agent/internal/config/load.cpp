#include "agent/internal/config/load.hpp"

#include "agent/internal/config/json_file.hpp"

namespace vls::config {
namespace {

template <typename T>
base::Result<T> Load(const std::filesystem::path& path) {
  T record{};
  if (base::Error err = readJSON(path, record)) return base::Fail(err);
  return record;
}

}  // namespace

const base::Error ErrIncompleteState = base::New("état agent incomplet");

base::Result<LoadedConfig> LoadConfig(const Paths& paths) {
  base::Result<Config> config = Load<Config>(paths.Config);
  if (!config) return base::Fail(config.error());
  LoadedConfig loaded{std::move(*config), base::Error()};
  loaded.invalid = loaded.config.Validate();
  return loaded;
}

base::Result<State> LoadState(const Paths& paths) {
  base::Result<State> state = Load<State>(paths.State);
  if (!state) return state;
  if (state->agent_id.empty() || state->key_name.empty()) return base::Fail(ErrIncompleteState);
  return state;
}

base::Result<Health> LoadHealth(const Paths& paths) { return Load<Health>(paths.Health); }
base::Result<SetupRequest> LoadSetup(const Paths& paths) { return Load<SetupRequest>(paths.Setup); }
base::Result<EnrollResult> LoadEnrollResult(const Paths& paths) {
  return Load<EnrollResult>(paths.EnrollResult);
}

base::Error SaveConfig(const Paths& paths, const Config& config) {
  return writeJSON(paths.Config, config);
}
base::Error SaveState(const Paths& paths, const State& state) {
  return writeJSON(paths.State, state);
}
base::Error SaveHealth(const Paths& paths, const Health& health) {
  // Every reader takes a file older than 30 s for a service that does not run, and the service
  // rewrites it first thing at its start: what a power loss leaves of it is never read as
  // current, so no write waits for the disk.
  return writeJSON(paths.Health, health, Durability::kNoFlush);
}
base::Error SaveSetup(const Paths& paths, const SetupRequest& setup) {
  return writeJSON(paths.Setup, setup);
}
base::Error SaveEnrollResult(const Paths& paths, const EnrollResult& result) {
  return writeJSON(paths.EnrollResult, result);
}

}  // namespace vls::config
