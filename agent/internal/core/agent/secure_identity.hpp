// The Windows session a remote session is bound to, and whether that binding still holds: the
// same user (same SID, same logon session) logged on in the same session, which is still the
// console session; for the logon screen, nobody logged on in the console session.
//
// Nothing is cached: every answer reads the system's sessions and tokens afresh. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/tokens.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

extern const base::Error errInvalidUserSid;  // "SID utilisateur invalide"

// Who is logged on in a session, as a token tells it.
struct secureUserIdentity {
  uint32_t SessionID = 0;         // TokenSessionId
  std::string SID;                // TokenUser, in its standard text form
  uint64_t AuthenticationID = 0;  // the logon session (TokenStatistics); 0: no identity
  friend bool operator==(const secureUserIdentity&, const secureUserIdentity&) = default;
};

// A session a user can be logged on to: neither session 0 (services) nor "no session".
inline bool realSession(uint32_t sid) { return sid != 0 && sid != platform::kNoConsoleSession; }

// The identity a token carries. A failed read is returned unchanged; a user SID that is empty or
// not a SID is errInvalidUserSid.
base::Result<secureUserIdentity> secureIdentityForToken(const platform::Token& token);
// The identity of process `pid`'s token; opening it fails with the system's error, unchanged.
base::Result<secureUserIdentity> secureIdentityForProcess(platform::Tokens& tokens, uint32_t pid);

// Whether `identity` is still the user logged on in session `sid`, and `sid` still the console
// session (read before and after the user's token).
bool secureIdentityCurrent(const platform::Sessions& sessions, platform::Tokens& tokens,
                           uint32_t sid, const secureUserIdentity& identity);

// What a remote session is bound to.
struct secureTarget {
  uint32_t sid = platform::kNoConsoleSession;  // the Windows session
  secureUserIdentity identity;                 // its user; empty for the logon screen
  bool loginScreen = false;                    // nobody is logged on in it

  // Whether the binding still holds.
  bool current(const platform::Sessions& sessions, platform::Tokens& tokens) const;
};

}  // namespace vls::core
