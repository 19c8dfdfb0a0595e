// The steps of the removal that stand alone.
#pragma once

#include <filesystem>

#include "agent/internal/platform/system.hpp"
#include "base/errors.hpp"

namespace vls::service {

// Asks the system to delete, at the next restart, each entry directly inside `folder` (in
// listing order; the first failure is returned) and then `folder` itself.
base::Error scheduleDeleteOnReboot(const platform::System& system,
                                   const std::filesystem::path& folder);

// Removes both help shortcuts; reports nothing.
void RemoveShortcuts(const platform::System& system);

}  // namespace vls::service
