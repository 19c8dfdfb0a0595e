/*
 * Runs the identity reads and the two binding checks against fake session and token tables. The
 * token tests go through a process id, so opening the token and validating its content are both
 * covered. The binding tests start from a state that holds and vary one fact at a time, which ties
 * each refusal to one condition. The logon-screen cases need no token.
 */
#include "agent/internal/core/agent/secure_identity.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_sessions.hpp"
#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::core {
namespace {

using platform::FakeSessions;
using platform::FakeToken;
using platform::FakeTokens;
using platform::kNoConsoleSession;

constexpr const char* kMarie = "S-1-5-21-1-2-3-1001";
constexpr uint32_t kHelperPid = 4000;

// Builds a token whose three identity fields are set; its error fields keep their defaults, so
// reads succeed until a test sets one.
FakeToken userToken(uint32_t session, std::string sid, uint64_t logon) {
  FakeToken token;
  token.user = std::move(sid);
  token.session_id = session;
  token.statistics.authentication_id = logon;
  return token;
}

TEST(SecureIdentityTest, ATokenGivesItsSessionSidAndLogon) {
  FakeTokens tokens;
  tokens.processes[kHelperPid].token = userToken(2, kMarie, 0x1234);
  base::Result<secureUserIdentity> identity = secureIdentityForProcess(tokens, kHelperPid);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(*identity, (secureUserIdentity{2, kMarie, 0x1234}));
}

TEST(SecureIdentityTest, AnUnreadableOrInvalidTokenGivesNoIdentity) {
  struct Case {
    const char* name;
    const char* sid;
    base::Error userError;
    base::Error openError;
    base::Error expected;
  };
  // The first two rows check that a system error comes back as itself, whether it arises on
  // opening the token or on reading the user. The last two open and read normally and fail only on
  // the text of the SID.
  const Case cases[] = {
      {"process_not_opened", kMarie, {}, platform::ErrAccessDenied, platform::ErrAccessDenied},
      {"user_unreadable", kMarie, platform::ErrInvalidParameter, {}, platform::ErrInvalidParameter},
      {"empty_sid", "", {}, {}, errInvalidUserSid},
      {"not_a_sid", "S-1-x", {}, {}, errInvalidUserSid},
  };
  for (const Case& c : cases) {
    FakeTokens tokens;
    // The session and logon are valid in each row, so only the SID or the injected errors can
    // cause the failure.
    tokens.processes[kHelperPid].token = userToken(2, c.sid, 7);
    tokens.processes[kHelperPid].token.user_error = c.userError;
    tokens.processes[kHelperPid].open_error = c.openError;
    base::Result<secureUserIdentity> identity = secureIdentityForProcess(tokens, kHelperPid);
    ASSERT_FALSE(identity) << c.name;
    EXPECT_TRUE(base::Is(identity.error(), c.expected))
        << c.name << ": " << identity.error().message();
  }
  EXPECT_EQ(errInvalidUserSid.message(), "SID utilisateur invalide");
}

// Marie is logged on in session 2, the console session, with logon 7.
struct CurrentCase {
  const char* name;
  // The session asked about; it is separate from identity.SessionID so that a row can make the two
  // disagree.
  uint32_t sid;
  secureUserIdentity identity;
  // What the fake reports as the console session, for both the check before the token read and the
  // one after it.
  uint32_t console;
  bool userLoggedOn;
  bool current;
};

class SecureIdentityCurrentTest : public ::testing::TestWithParam<CurrentCase> {};

// In the row "services_session" the session asked about, the identity and the console all say 0,
// so comparing them finds no difference; realSession refuses it first. "no_session" does the same
// with kNoConsoleSession.
TEST_P(SecureIdentityCurrentTest, TheSameUserAndLogonInTheConsoleSession) {
  const CurrentCase& c = GetParam();
  FakeSessions sessions;
  sessions.SetConsole(c.console);
  FakeTokens tokens;
  // The token is filed under session 2 whatever the row asks about; without it the token read
  // fails, which counts as logged off.
  if (c.userLoggedOn) tokens.sessions[2] = userToken(2, kMarie, 7);
  EXPECT_EQ(secureIdentityCurrent(sessions, tokens, c.sid, c.identity), c.current);
  // With loginScreen false the target must give the same answer as the free function, so each row
  // checks both.
  secureTarget target{c.sid, c.identity, false};
  EXPECT_EQ(target.current(sessions, tokens), c.current);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecureIdentityCurrentTest,
    ::testing::Values(CurrentCase{"same_user_and_logon", 2, {2, kMarie, 7}, 2, true, true},
                      CurrentCase{"logged_on_again", 2, {2, kMarie, 6}, 2, true, false},
                      CurrentCase{"another_user", 2, {2, "S-1-5-21-1-2-3-1002", 7}, 2, true, false},
                      CurrentCase{
                          "sid_differs_in_case", 2, {2, "s-1-5-21-1-2-3-1001", 7}, 2, true, false},
                      CurrentCase{"logged_off", 2, {2, kMarie, 7}, 2, false, false},
                      CurrentCase{"console_moved", 2, {2, kMarie, 7}, 3, true, false},
                      CurrentCase{"no_console", 2, {2, kMarie, 7}, kNoConsoleSession, true, false},
                      CurrentCase{"identity_of_another_session", 2, {3, kMarie, 7}, 2, true, false},
                      CurrentCase{"no_sid", 2, {2, "", 7}, 2, true, false},
                      CurrentCase{"no_logon", 2, {2, kMarie, 0}, 2, true, false},
                      CurrentCase{"services_session", 0, {0, kMarie, 7}, 0, true, false},
                      CurrentCase{"no_session",
                                  kNoConsoleSession,
                                  {kNoConsoleSession, kMarie, 7},
                                  kNoConsoleSession,
                                  true,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureTargetTest, ALogonScreenHoldsWhileNobodyLogsOnAtTheConsole) {
  struct Case {
    const char* name;
    uint32_t console;
    // An empty name is a session with nobody logged on, which holds; nullptr leaves session 3 out
    // of the table, and an absent session must not pass for an empty one.
    const char* user;  // of session 3; nullptr: not in the table
    bool current;
  };
  const Case cases[] = {
      {"nobody", 3, "", true},
      {"user_logged_on", 3, "marie", false},
      {"console_moved", 4, "", false},
      {"session_gone", 3, nullptr, false},
  };
  for (const Case& c : cases) {
    FakeSessions sessions;
    sessions.SetConsole(c.console);
    // Session 4 is empty too. When the console moves there nobody is logged on in either session,
    // so only the console comparison with the bound session 3 can give false.
    sessions.Set(4, {"", ""});
    if (c.user) sessions.Set(3, {c.user, "CORP"});
    FakeTokens tokens;
    secureTarget target{3, {}, true};
    EXPECT_EQ(target.current(sessions, tokens), c.current) << c.name;
  }
}

}  // namespace
}  // namespace vls::core
