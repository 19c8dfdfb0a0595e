// The cases every Sessions backend passes. A backend's test file includes this header and runs
// them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, SessionsSuite, Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/sessions.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct SessionsBackend {
  std::string name;  // the instantiation's label
  // A backend that sees a session attached to the console; one that keeps files puts them under
  // `root`, a fresh folder for each case.
  std::shared_ptr<Sessions> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const SessionsBackend& backend, std::ostream* out) { *out << backend.name; }

class SessionsSuite : public ::testing::TestWithParam<SessionsBackend> {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.path().empty()); }

  TempDirForTests root_;
  std::shared_ptr<Sessions> sessions_ = GetParam().make(root_.path());
};

TEST_P(SessionsSuite, TheConsoleSessionTellsItsUserAndDomain) {
  const uint32_t console = sessions_->ActiveConsoleSessionId();
  ASSERT_NE(console, kNoConsoleSession);
  for (SessionInfoClass info : {SessionInfoClass::kUserName, SessionInfoClass::kDomainName}) {
    auto text = sessions_->QuerySessionInformation(console, info);
    EXPECT_TRUE(text) << text.error().message();
  }
}

TEST_P(SessionsSuite, NoConsoleSessionNamesNoSession) {
  for (SessionInfoClass info : {SessionInfoClass::kUserName, SessionInfoClass::kDomainName}) {
    auto text = sessions_->QuerySessionInformation(kNoConsoleSession, info);
    ASSERT_FALSE(text);
    EXPECT_TRUE(base::Is(text.error(), ErrNotExist)) << text.error().message();
  }
}

TEST_P(SessionsSuite, TheConsoleUsersTokenCanBeHadByWhoMayAsk) {
  const uint32_t console = sessions_->ActiveConsoleSessionId();
  ASSERT_NE(console, kNoConsoleSession);
  base::Error err = sessions_->CheckUserToken(console);
  // Only a service of the local system holds the right to ask (ERROR_PRIVILEGE_NOT_HELD).
  if (err && CodeOf(err) == 1314u) GTEST_SKIP() << "this process may not ask for user tokens";
  EXPECT_FALSE(err) << err.message();
}

TEST_P(SessionsSuite, NoConsoleSessionHasNoToken) {
  base::Error err = sessions_->CheckUserToken(kNoConsoleSession);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrNotExist)) << err.message();
}

TEST_P(SessionsSuite, TheListingHoldsTheConsoleSessionAsActive) {
  const uint32_t console = sessions_->ActiveConsoleSessionId();
  ASSERT_NE(console, kNoConsoleSession);
  auto listed = sessions_->EnumerateSessions();
  ASSERT_TRUE(listed) << listed.error().message();
  // Wine's terminal services list no session at all.
  if (listed->empty()) GTEST_SKIP() << "this system lists no session";
  bool found = false;
  for (const SessionEntry& entry : *listed) {
    if (entry.id != console) continue;
    found = true;
    EXPECT_EQ(entry.state, SessionState::kActive);
  }
  EXPECT_TRUE(found) << "console session " << console << " not listed";
}

}  // namespace vls::platform
