// The resume grant that a remote-control session leaves behind: read here by the main loop,
// which only looks at its kind ("network" shortens the reconnect delay).
#pragma once

#include <optional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "base/clock.hpp"
#include "base/time.hpp"

namespace vls::core {

inline constexpr const char* kGrantFileName = "reprise-apres-redemarrage.json";
inline constexpr size_t kGrantMaxBytes = 4096;

struct ResumeGrant {
  std::string session_id;
  std::string technician;
  base::Time expires;
  std::string kind;  // "reboot" or "network"
};

// The grant of the layout's state directory, when the file reads, holds at most 4096 bytes,
// decodes as JSON and expires after `clock`'s now; nullopt otherwise. Any thread.
std::optional<ResumeGrant> loadGrant(const config::Paths& paths, const base::Clock& clock);

}  // namespace vls::core
