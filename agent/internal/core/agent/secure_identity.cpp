/*
 * Reads the session, user SID and logon id out of a token, and later checks that the console
 * session still yields the same three values. The process and session paths both end in
 * secureIdentityForToken, so an identity captured at the start and one read again later pass the
 * same validation before they are compared. No state is kept between calls.
 */
#include "agent/internal/core/agent/secure_identity.hpp"

#include <memory>

#include "agent/internal/core/agent/console_identity.hpp"
#include "agent/internal/platform/sid_text.hpp"

namespace vls::core {

const base::Error errInvalidUserSid = base::New("SID utilisateur invalide");

base::Result<secureUserIdentity> secureIdentityForToken(const platform::Token& token) {
  base::Result<uint32_t> session = token.SessionId();
  if (!session) return base::Fail(session.error());
  base::Result<std::string> user = token.User();
  if (!user) return base::Fail(user.error());
  // CheckSidText converts to true when it rejects the text: "S-1-x" ends here with the same error
  // as an empty SID.
  if (user->empty() || platform::CheckSidText(*user)) return base::Fail(errInvalidUserSid);
  base::Result<platform::TokenStatistics> statistics = token.Statistics();
  if (!statistics) return base::Fail(statistics.error());
  return secureUserIdentity{*session, std::move(*user), statistics->authentication_id};
}

base::Result<secureUserIdentity> secureIdentityForProcess(platform::Tokens& tokens, uint32_t pid) {
  base::Result<std::unique_ptr<platform::Token>> token = tokens.ProcessToken(pid);
  if (!token) return base::Fail(token.error());
  return secureIdentityForToken(**token);
}

bool secureIdentityCurrent(const platform::Sessions& sessions, platform::Tokens& tokens,
                           uint32_t sid, const secureUserIdentity& identity) {
  // These refusals come before a token is opened. An unset identity (empty SID or logon 0) is
  // refused even if the sessions agree.
  if (!realSession(sid) || sid != identity.SessionID || identity.SID.empty() ||
      identity.AuthenticationID == 0 || sessions.ActiveConsoleSessionId() != sid) {
    return false;
  }
  base::Result<std::unique_ptr<platform::Token>> token = tokens.SessionUserToken(sid);
  if (!token) return false;
  base::Result<secureUserIdentity> now = secureIdentityForToken(**token);
  // The console may have moved while the token was read.
  if (!now || sessions.ActiveConsoleSessionId() != sid) return false;
  // The comparison is exact: the same SID with logon 7 instead of 6 means the user logged on
  // again, so the answer is false.
  return *now == identity;
}

bool secureTarget::current(const platform::Sessions& sessions, platform::Tokens& tokens) const {
  if (loginScreen) {
    // Neither `identity` nor `tokens` is consulted here.
    return sessions.ActiveConsoleSessionId() == sid && noUserLoggedOn(sessions, sid);
  }
  return secureIdentityCurrent(sessions, tokens, sid, identity);
}

}  // namespace vls::core
