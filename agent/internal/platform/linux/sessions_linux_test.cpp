/*
 * Runs the shared sessions suite against the Linux backend, then checks what is particular to the
 * table file: the error codes for tokens, the order and state names of the listing, and the
 * difference between a missing table and a broken one. Each test writes its own table under a
 * temporary root.
 */
#include "agent/internal/platform/linux/sessions_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/sessions_suite.hpp"

namespace vls::platform {
namespace {

// A table with a user logged on at the console, as on a PC in use.
std::shared_ptr<Sessions> MakeLinuxSessions(const std::filesystem::path& root) {
  // Session 0 has no user and session 1 has one, so a single table serves both the logged-on and
  // the empty case.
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
  // Session 0 is in the table with an empty user, which gives kErrorNoToken; session 7 below is
  // not in it at all, which must give ErrNotExist instead.
  base::Error err = sessions->CheckUserToken(0);
  ASSERT_TRUE(err);
  EXPECT_EQ(CodeOf(err), kErrorNoToken) << err.message();
  err = sessions->CheckUserToken(7);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, ErrNotExist)) << err.message();
}

TEST(LinuxSessionsTest, TheListingKeepsTheTablesOrderAndNamesItsStates) {
  TempDirForTests root;
  // Seven entries give six results: the id "x" is not a number and is dropped, while "strange" and
  // the absent state of session 7 both read as kDown. The ids are out of order to show that
  // nothing sorts them.
  WriteFileForTests(SessionTableFile(root.path()), R"({"sessions": [
      {"id": 3, "state": "disconnected"}, {"id": 0, "state": "listen"}, {"id": "x"},
      {"id": 1, "state": "active"}, {"id": 5, "state": "idle"}, {"id": 6, "state": "strange"},
      {"id": 7}]})");
  auto listed = NewLinuxSessions(root.path())->EnumerateSessions();
  ASSERT_TRUE(listed) << listed.error().message();
  const std::vector<SessionEntry> want = {
      {3, SessionState::kDisconnected}, {0, SessionState::kListen}, {1, SessionState::kActive},
      {5, SessionState::kIdle},         {6, SessionState::kDown},   {7, SessionState::kDown}};
  EXPECT_EQ(*listed, want);
}

TEST(LinuxSessionsTest, NoTableListsNothingAndABrokenOneFails) {
  TempDirForTests root;
  auto sessions = NewLinuxSessions(root.path());
  auto none = sessions->EnumerateSessions();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // The same object is asked again after the file appears, which also shows that the earlier empty
  // answer was not kept.
  WriteFileForTests(SessionTableFile(root.path()), "{not json");
  EXPECT_FALSE(sessions->EnumerateSessions());
}

}  // namespace
}  // namespace vls::platform
