// The stand-in files of the platform root: the session table.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

// A single sessions object serves the whole test while the table file changes under it, so a
// cached table would fail the later checks.
TEST(LinuxSessionsTest, ReadsTheTableAfreshOnEveryCall) {
  TempDirForTests temp;
  auto sessions = NewLinuxSessions(temp.path());
  // No table has been written yet: that means no console session, and a query finds nothing.
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_TRUE(base::Is(sessions->QuerySessionInformation(1, SessionInfoClass::kUserName).error(),
                       ErrNotExist));

  WriteFileForTests(SessionTableFile(temp.path()), R"({"console_session": 1, "sessions": [
      {"id": 1, "user": "marie", "domain": "CORP", "state": "active"}]})");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), 1u);
  EXPECT_EQ(*sessions->QuerySessionInformation(1, SessionInfoClass::kUserName), "marie");
  EXPECT_EQ(*sessions->QuerySessionInformation(1, SessionInfoClass::kDomainName), "CORP");
  // An id absent from the table gives the same error as an absent table.
  EXPECT_TRUE(base::Is(sessions->QuerySessionInformation(2, SessionInfoClass::kUserName).error(),
                       ErrNotExist));

  // Without a `console_session` entry, nobody is at the console.
  WriteFileForTests(SessionTableFile(temp.path()), R"({"sessions": []})");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  // With a table cut short, ActiveConsoleSessionId still answers kNoConsoleSession, as it returns
  // a bare id. Only the query tells damage from absence.
  WriteFileForTests(SessionTableFile(temp.path()), "{");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_EQ(CodeOf(sessions->QuerySessionInformation(1, SessionInfoClass::kUserName).error()),
            kErrorInvalidData);
}

}  // namespace
}  // namespace vls::platform
