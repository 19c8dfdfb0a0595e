/*
 * Turns live session queries into the text that identifies who is at the console. screenIdentity
 * tries the named user first, then falls back to the logon screen, which loginScreenSession
 * decides through noUserLoggedOn.
 */
#include "agent/internal/core/agent/console_identity.hpp"

#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"

namespace vls::core {

std::string consoleIdentity(const platform::Sessions& sessions) {
  const uint32_t console = sessions.ActiveConsoleSessionId();
  if (console == platform::kNoConsoleSession) return {};
  base::Result<std::string> user =
      sessions.QuerySessionInformation(console, platform::SessionInfoClass::kUserName);
  if (!user || user->empty()) return {};
  // Session 2 with user ÉLODIE gives 2:élodie, whatever the case of the name.
  return std::to_string(console) + ":" + base::ToLower(*user);
}

std::string screenIdentity(const platform::Sessions& sessions) {
  std::string identity = consoleIdentity(sessions);
  if (!identity.empty()) return identity;
  loginScreen screen = loginScreenSession(sessions);
  // A name that cannot be read is not enough to mean a logon screen.
  if (!screen.nobodyLoggedOn) return {};
  return std::to_string(screen.session_id) + ":";
}

bool noUserLoggedOn(const platform::Sessions& sessions, uint32_t session_id) {
  if (session_id == 0 || session_id == platform::kNoConsoleSession) return false;
  base::Error err = sessions.CheckUserToken(session_id);
  // Any other error leaves the answer false.
  return err && platform::CodeOf(err) == platform::kErrorNoToken;
}

loginScreen loginScreenSession(const platform::Sessions& sessions) {
  loginScreen screen;
  screen.session_id = sessions.ActiveConsoleSessionId();
  screen.nobodyLoggedOn = noUserLoggedOn(sessions, screen.session_id);
  return screen;
}

}  // namespace vls::core
