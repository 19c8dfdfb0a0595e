#include "agent/internal/platform/linux/sessions_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/sessions_suite.hpp"

namespace vls::platform {
namespace {

// A table with a user logged on at the console, as on a PC in use.
std::shared_ptr<Sessions> MakeLinuxSessions(const std::filesystem::path& root) {
  WriteFileForTests(SessionTableFile(root), R"({"console_session": 1, "sessions": [
      {"id": 0, "user": "", "domain": "", "state": "disconnected"},
      {"id": 1, "user": "marie", "domain": "CORP", "state": "active"}]})");
  return NewLinuxSessions(root);
}

INSTANTIATE_TEST_SUITE_P(Linux, SessionsSuite,
                         ::testing::Values(SessionsBackend{"Linux", MakeLinuxSessions}));

TEST(LinuxSessionsTest, ASessionWithoutUserHasNoToken) {
  TempDirForTests root;
  auto sessions = MakeLinuxSessions(root.path());
  base::Error err = sessions->CheckUserToken(0);
  ASSERT_TRUE(err);
  EXPECT_EQ(CodeOf(err), kErrorNoToken) << err.message();
  err = sessions->CheckUserToken(7);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrNotExist)) << err.message();
}

}  // namespace
}  // namespace vls::platform
