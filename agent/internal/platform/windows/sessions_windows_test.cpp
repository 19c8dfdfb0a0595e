/*
 * Runs the shared session suite on the Win32 backend, then two cases of its own against the real
 * sessions of the machine. The first compares the console user with the user of this process,
 * which is meaningful only if both are in the same session, and is skipped otherwise. The second
 * asks for a session id that is not in use.
 */
#include "agent/internal/platform/windows/sessions_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "agent/internal/platform/suites/sessions_suite.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/wine_for_tests.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<Sessions> MakeWindowsSessions(const std::filesystem::path&) {
  return NewWindowsSessions();
}

INSTANTIATE_TEST_SUITE_P(Windows, SessionsSuite,
                         ::testing::Values(SessionsBackend{"Windows", MakeWindowsSessions}));

TEST(WindowsSessionsTest, TheConsoleUserIsTheOneOfAProcessInTheConsoleSession) {
  auto sessions = NewWindowsSessions();
  const uint32_t console = sessions->ActiveConsoleSessionId();
  DWORD own_session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own_session));
  if (own_session != console) GTEST_SKIP() << "this test does not run in the console session";

  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  auto user = sessions->QuerySessionInformation(console, SessionInfoClass::kUserName);
  ASSERT_TRUE(user) << user.error().message();
  // GetUserNameW counts the terminating null in `size`: for a name of three letters it gives 4,
  // and the view keeps 3.
  EXPECT_EQ(*user, Narrow(std::wstring_view(name, size - 1)));
}

TEST(WindowsSessionsTest, AnUnknownSessionIsNotExist) {
  auto sessions = NewWindowsSessions();
  // Far above the ids Windows hands out, which start at 0 and grow by one per logon.
  auto user = sessions->QuerySessionInformation(0x7FFF0000, SessionInfoClass::kUserName);
  if (user && RunsUnderWine()) {
    GTEST_SKIP() << "Wine's WTSQuerySessionInformationW answers for any session id";
  }
  ASSERT_FALSE(user);
  EXPECT_TRUE(base::Is(user.error(), ErrNotExist)) << user.error().message();
}

}  // namespace
}  // namespace vls::platform
