/*
 * Checks both identities and the logon-screen answer against one table of fake session states,
 * since all of them start from the same console session. Each row sets the console, then
 * optionally its user and a query failure, before anything is read.
 */
#include "agent/internal/core/agent/console_identity.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_sessions.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::core {
namespace {

using platform::FakeSessions;
using platform::kNoConsoleSession;

struct IdentityCase {
  const char* name;
  uint32_t console;
  // An empty name still puts the session in the table, with nobody logged on: session 3 then gives
  // "3:", while the absent session 5 gives "".
  const char* user;  // of the console session; nullptr: the session is not in the table
  bool failQueries;
  const char* consoleIdentity;
  const char* screenIdentity;
  bool nobodyLoggedOn;
};

class ConsoleIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ConsoleIdentityTest, TheIdentityNamesTheConsoleSessionAndItsUser) {
  const IdentityCase& c = GetParam();
  FakeSessions sessions;
  sessions.SetConsole(c.console);
  if (c.user) sessions.Set(c.console, {c.user, "CORP"});
  // The session keeps its user here, so the row expects empty identities without a logon screen.
  if (c.failQueries) sessions.FailQueries(platform::ErrAccessDenied);
  EXPECT_EQ(consoleIdentity(sessions), c.consoleIdentity);
  EXPECT_EQ(screenIdentity(sessions), c.screenIdentity);
  loginScreen screen = loginScreenSession(sessions);
  // The id is passed through even for session 0 or no console; only the flag tells a logon screen.
  EXPECT_EQ(screen.session_id, c.console);
  EXPECT_EQ(screen.nobodyLoggedOn, c.nobodyLoggedOn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleIdentityTest,
    ::testing::Values(
        IdentityCase{"user", 1, "Marie.Dupont", false, "1:marie.dupont", "1:marie.dupont", false},
        IdentityCase{"accented_user", 2, "ÉLODIE", false, "2:élodie", "2:élodie", false},
        IdentityCase{"logon_screen", 3, "", false, "", "3:", true},
        IdentityCase{"session_zero_is_not_a_logon_screen", 0, "", false, "", "", false},
        IdentityCase{"no_console", kNoConsoleSession, nullptr, false, "", "", false},
        IdentityCase{"unknown_session", 5, nullptr, false, "", "", false},
        IdentityCase{"unreadable", 1, "marie", true, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vls::core
