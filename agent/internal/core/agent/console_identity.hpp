// Who is at the physical console, as a resume grant remembers it: the console session and its
// user, read from the system's sessions at the moment of the call.
//
// Any thread. Nothing is cached: the console changes whenever someone logs on or off.
#pragma once

#include <cstdint>
#include <string>

#include "agent/internal/platform/sessions.hpp"

namespace vls::core {

// The console session id in decimal, ":" and that session's user name in lower case, when a
// session is attached to the console and its user name can be read and is not empty; "" else.
std::string consoleIdentity(const platform::Sessions& sessions);

// consoleIdentity when it is not empty; otherwise the console session id and ":" alone while
// that session is at the logon screen (loginScreenSession); otherwise "".
std::string screenIdentity(const platform::Sessions& sessions);

// Whether nobody is logged on in `session_id`: a real session (neither 0, the services'
// session, nor kNoConsoleSession) whose user token cannot be had because it has none.
bool noUserLoggedOn(const platform::Sessions& sessions, uint32_t session_id);

struct loginScreen {
  uint32_t session_id = platform::kNoConsoleSession;  // the console session
  bool nobodyLoggedOn = false;
};
// The console session and whether it is at the logon screen (noUserLoggedOn).
loginScreen loginScreenSession(const platform::Sessions& sessions);

}  // namespace vls::core
