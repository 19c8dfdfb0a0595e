// Loading and saving the records of the data directory (records.hpp) at their place in a Paths
// layout (paths.hpp).
//
// Nothing is cached: every load reads its file afresh and every save rewrites the whole file
// through writeJSON (so a reader sees the old or the new content, never a mix). A failed save
// leaves the previous file in place. Errors are those of readJSON and writeJSON, unwrapped: a
// missing file is `base::Is(err, ErrNotExist)`; callers add their own context
// ("configuration <path>: <err>"). Any thread; writers of one file serialise themselves.
#pragma once

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/records.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::config {

// The enrolled state lacks agent_id or key_name.
extern const base::Error ErrIncompleteState;  // "état agent incomplet"

// A configuration as read, and whether it is usable.
struct LoadedConfig {
  Config config;
  base::Error invalid;  // Config::Validate's result: no error when the record is usable
};

// Reads Paths.Config. A read or decoding error fails alone; otherwise the record comes back
// together with its validation result, so that a caller has the record even when it is invalid
// and decides by `invalid`.
base::Result<LoadedConfig> LoadConfig(const Paths& paths);

// Reads Paths.State; a record without agent_id or key_name is ErrIncompleteState. Any error
// means "not enrolled" to enrolment and to the status command.
base::Result<State> LoadState(const Paths& paths);

// Read Paths.Health, Paths.Setup and Paths.EnrollResult, with no further checks.
base::Result<Health> LoadHealth(const Paths& paths);
base::Result<SetupRequest> LoadSetup(const Paths& paths);
base::Result<EnrollResult> LoadEnrollResult(const Paths& paths);

base::Error SaveConfig(const Paths& paths, const Config& config);
base::Error SaveState(const Paths& paths, const State& state);
// The health file is written with Durability::kNoFlush (files.hpp): rewritten every 10 s and at
// every start, it is stale for every reader 30 s after its last write.
base::Error SaveHealth(const Paths& paths, const Health& health);
base::Error SaveSetup(const Paths& paths, const SetupRequest& setup);
base::Error SaveEnrollResult(const Paths& paths, const EnrollResult& result);

}  // namespace vls::config
