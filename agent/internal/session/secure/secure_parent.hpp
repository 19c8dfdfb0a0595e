// The secure helper's start-up check that the service started it: both run as LocalSystem,
// the parent in session 0, from the same executable.
#pragma once

#include <cstdint>

#include "agent/internal/platform/this_process.hpp"
#include "agent/internal/platform/tokens.hpp"
#include "base/errors.hpp"

namespace vls::session {

extern const base::Error errSecureNotSystem;   // "module sécurisé réservé à SYSTEM"
extern const base::Error errParentSession;     // "session du parent invalide"
extern const base::Error errParentIdentity;    // "identité du parent invalide"
extern const base::Error errParentExecutable;  // "exécutable du parent invalide"

// No error when the secure helper may go on: this process runs as LocalSystem, and so does
// `parent`, which lies in session 0 and runs this executable (paths compared exactly on
// Linux, without regard to case on Windows). The first failing check gives its error; a
// failure to open the parent or its token, or to read its image path, is returned unchanged.
base::Error ValidateSecureParent(platform::Tokens& tokens, const platform::ThisProcess& self,
                                 uint32_t parent);

// Whether two executable paths name the same file as the system compares them.
bool sameExecutablePath(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vls::session
