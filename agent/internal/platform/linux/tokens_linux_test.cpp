/*
 * Tests the Linux tokens against a platform root in a temporary folder, filled with a session
 * table and two registry hives. One group of tests asks for accounts, session tokens and
 * environment blocks, which need those files only. Another starts real child processes with a
 * token and reads their identity back through the record, the integrity label and /proc. What can
 * be checked depends on the user running the tests: only root can take another user's uid or move
 * a token to another session.
 */
#include "agent/internal/platform/linux/tokens_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/hive_codec.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// Must equal the uid of lea's row in the session table below, as the path of the user's hive is
// built from it.
constexpr uint32_t kUid = 61001;

// A hive file holding `values` under `path` (names separated by backslashes).
void WriteHiveForTests(const fs::path& file, const std::vector<std::string>& path,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  Hive hive;
  HiveKey* key = &hive.root;
  // Each name becomes the only subkey of the one before. The pointer into subkeys stays valid
  // because nothing more is added to a list once the walk has gone below it.
  for (const std::string& name : path) {
    key->subkeys.push_back(HiveKey{.name = name, .id = hive.next_id++});
    key = &key->subkeys.back();
  }
  for (const auto& [name, text] : values) key->values.push_back({name, Value::String(text)});
  WriteFileForTests(file, EncodeHive(hive));
}

// The environment a process runs with (once it has run its program).
std::vector<std::string> ProcessEnvironment(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  // The kernel separates the entries of environ with NUL characters, not line ends.
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

class LinuxTokensTest : public ::testing::Test {
 protected:
  // Session 0 has a row but no user, session 2 is lea's, and other ids have no row. TEMP is in
  // both hives to show which one wins.
  void SetUp() override {
    WriteFileForTests(SessionTableFile(dir_.path()), R"({"console_session": 2, "sessions": [
        {"id": 0, "user": "", "state": "disconnected"},
        {"id": 2, "user": "lea", "domain": "PC-07", "state": "active", "sid": "S-1-5-21-4-5-6-1001",
         "uid": 61001, "gid": 61005, "logon_id": 9001, "display": ":42", "profile": "/home/lea"}]})");
    WriteHiveForTests(
        dir_.path() / "registry" / "HKEY_LOCAL_MACHINE.json",
        {"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Environment"},
        {{"Path", "C:\\Windows"}, {"OS", "Windows_NT"}, {"TEMP", "C:\\Windows\\Temp"}});
    WriteHiveForTests(
        dir_.path() / "registry" / "users" / std::to_string(kUid) / "HKEY_CURRENT_USER.json",
        {"Environment"}, {{"TEMP", "C:\\Users\\lea\\Temp"}, {"EDITOR", "notepad"}});
  }

  TempDirForTests dir_;
  // Declared after dir_ because its initialiser uses that path. It is built before SetUp writes
  // the files, which works because the backend's constructor only keeps the path.
  std::shared_ptr<Tokens> tokens_ = NewLinuxTokens(dir_.path());
};

TEST_F(LinuxTokensTest, AccountsAreNamedByTheTableAndLocalSystemByItsOwnName) {
  EXPECT_EQ(tokens_->LookupAccount("S-1-5-21-4-5-6-1001").value(), (AccountName{"PC-07", "lea"}));
  EXPECT_EQ(tokens_->LookupAccount("S-1-5-18").value(), (AccountName{"NT AUTHORITY", "SYSTEM"}));
  auto unknown = tokens_->LookupAccount("S-1-5-21-9-9-9-1234");
  ASSERT_FALSE(unknown);
  // A well-formed SID without an account and text that is no SID are told apart by their errors.
  EXPECT_EQ(CodeOf(unknown.error()), kErrorNoneMapped) << unknown.error().message();
  auto junk = tokens_->LookupAccount("lea");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(base::Is(junk.error(), ErrInvalidParameter)) << junk.error().message();
}

TEST_F(LinuxTokensTest, ASessionsTokenIsItsUserInThatSessionAndLogon) {
  auto token = tokens_->SessionUserToken(2);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ((*token)->User().value(), "S-1-5-21-4-5-6-1001");
  EXPECT_EQ((*token)->SessionId().value(), 2u);
  EXPECT_EQ((*token)->Statistics()->authentication_id, 9001u);
  auto copy = (*token)->Duplicate();
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)->User().value(), "S-1-5-21-4-5-6-1001");
  EXPECT_EQ((*copy)->Statistics()->authentication_id, 9001u);
  // A duplicate belongs to the same logon but is a token of its own.
  EXPECT_NE((*copy)->Statistics()->token_id, (*token)->Statistics()->token_id);
  // Nobody logged on, no such session.
  for (uint32_t session : {0u, 5u}) {
    auto none = tokens_->SessionUserToken(session);
    ASSERT_FALSE(none);
    EXPECT_TRUE(base::Is(none.error(), ErrNotExist));
  }
}

TEST_F(LinuxTokensTest, TheEnvironmentBlockIsTheUsersAndNeverTheCallers) {
  ::setenv("VLS_SERVICE_ONLY_FOR_TESTS", "secret", 1);
  auto token = tokens_->SessionUserToken(2);
  ASSERT_TRUE(token);
  auto block = (*token)->EnvironmentBlock();
  ::unsetenv("VLS_SERVICE_ONLY_FOR_TESTS");
  ASSERT_TRUE(block) << block.error().message();
  // The order is part of the check: TEMP keeps the third place it got from the machine hive while
  // holding the user's value, EDITOR follows as a new name, and the token's own fields come last.
  const std::vector<std::string> expected = {
      "Path=C:\\Windows",      "OS=Windows_NT",  "TEMP=C:\\Users\\lea\\Temp",
      "EDITOR=notepad",        "USERNAME=lea",   "USERDOMAIN=PC-07",
      "USERPROFILE=/home/lea", "HOME=/home/lea", "DISPLAY=:42"};
  EXPECT_EQ(*block, expected);
  EXPECT_THAT(*block, Not(Contains("VLS_SERVICE_ONLY_FOR_TESTS=secret")));
}

TEST_F(LinuxTokensTest, AHiveThatCannotBeReadFailsTheBlock) {
  // Overwrites the good hive from SetUp. The user's hive is still valid, so the failure can only
  // come from the machine's; a missing file would have counted as empty instead.
  WriteFileForTests(dir_.path() / "registry" / "HKEY_LOCAL_MACHINE.json", "not a hive");
  auto token = tokens_->SessionUserToken(2);
  ASSERT_TRUE(token);
  EXPECT_FALSE((*token)->EnvironmentBlock());
}

TEST_F(LinuxTokensTest, AProcessStartedAsAUserHasItsIdentityAndSession) {
  auto token = tokens_->SessionUserToken(2);
  ASSERT_TRUE(token);
  auto processes = NewLinuxProcesses();
  StartRequest request;
  request.application = OwnExecutableForTests();
  request.command_line = ChildCommandLine("sleep");
  // The request borrows the token, which this test keeps until its end.
  request.token = token->get();
  // The copy runs from the build folder, which every user may read.
  auto process = processes->Start(request);
  ASSERT_TRUE(process) << process.error().message();
  const uint32_t pid = (*process)->Id();

  auto session = tokens_->ProcessSessionId(pid);
  ASSERT_TRUE(session) << session.error().message();
  // The session comes from the record made at the start; /proc knows nothing of sessions.
  EXPECT_EQ(*session, 2u);
  auto its_token = tokens_->ProcessToken(pid);
  ASSERT_TRUE(its_token) << its_token.error().message();
  EXPECT_EQ((*its_token)->User().value(), "S-1-5-21-4-5-6-1001");
  EXPECT_EQ((*its_token)->Statistics()->authentication_id, 9001u);
  EXPECT_EQ(tokens_->ProcessImagePath(pid).value(), OwnExecutableForTests());
  // A user's process has no label: it runs at medium integrity.
  EXPECT_FALSE(fs::exists(IntegrityLabelFile(dir_.path(), pid)));
  EXPECT_EQ(ReadIntegrityLabel(dir_.path(), pid).value(), kIntegrityMedium);

  struct stat info {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid)).c_str(), &info), 0);
  // As root the child really runs with the uid and gid of lea's row, 61001 and 61005, and
  // /proc/<pid> belongs to them.
  if (::geteuid() == 0) {
    EXPECT_EQ(info.st_uid, kUid);
    EXPECT_EQ(info.st_gid, 61005u);
  } else {
    EXPECT_EQ(info.st_uid, ::geteuid());  // only root can become another user
  }
  // A base::Error is true when something failed, so EXPECT_FALSE asks for success here. The child
  // only sleeps and has to be ended by the test.
  EXPECT_FALSE((*process)->Terminate(1));
}

TEST_F(LinuxTokensTest, SystemStartsAProcessSuspendedInAnotherSessionOnItsDesktop) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root holds LocalSystem's privilege";
  // Pid 0 is the test process itself, which as root gets LocalSystem's token in session 0.
  auto own = tokens_->ProcessToken(0);
  ASSERT_TRUE(own);
  auto duplicate = (*own)->Duplicate();
  ASSERT_TRUE(duplicate);
  // The session is changed on the duplicate, so the token of the test process is not touched.
  ASSERT_FALSE((*duplicate)->SetSessionId(2));
  EXPECT_EQ((*duplicate)->SessionId().value(), 2u);
  EXPECT_EQ((*own)->SessionId().value(), 0u);  // the original keeps its session

  auto processes = NewLinuxProcesses();
  StartRequest request;
  request.application = OwnExecutableForTests();
  request.command_line = ChildCommandLine("sleep");
  request.token = duplicate->get();
  request.desktop = "winsta0\\Winlogon";
  // Suspended, so that the record and the label can be seen to exist before the program runs.
  request.creation_flags = CreationFlags::kSuspended;
  auto process = processes->Start(request);
  ASSERT_TRUE(process) << process.error().message();
  const uint32_t pid = (*process)->Id();
  // Proves that the record was used: without it, a root process would be LocalSystem in session 0.
  EXPECT_EQ(tokens_->ProcessSessionId(pid).value(), 2u);
  EXPECT_EQ((*tokens_->ProcessToken(pid))->User().value(), "S-1-5-18");
  std::ifstream record(ProcessRecordFolder(dir_.path()) / (std::to_string(pid) + ".json"));
  std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  // The record is JSON, where a backslash is written twice; the raw string therefore holds two.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("desktop":"winsta0\\Winlogon")"));
  // LocalSystem's process runs at system integrity, labelled before it runs anything.
  EXPECT_EQ(ReadIntegrityLabel(dir_.path(), pid).value(), kIntegritySystem);
  // Must come before the environment is read, since environ shows the program's own variables only
  // after exec.
  ASSERT_FALSE((*process)->Resume());
  // Its threads start on the desktop the start named (the resume returns once it has exec'd).
  EXPECT_THAT(ProcessEnvironment(pid), Contains("VLS_DESKTOP=winsta0\\Winlogon"));
  EXPECT_FALSE((*process)->Terminate(1));
}

TEST_F(LinuxTokensTest, ImpersonationIsTheCallingThreadsAlone) {
  auto token = tokens_->SessionUserToken(2);
  ASSERT_TRUE(token);
  EXPECT_FALSE(ImpersonatedIdentity());
  ASSERT_FALSE(tokens_->Impersonate(**token));
  ASSERT_TRUE(ImpersonatedIdentity());
  EXPECT_EQ(ImpersonatedIdentity()->sid, "S-1-5-21-4-5-6-1001");
  EXPECT_EQ(ImpersonatedIdentity()->session_id, 2u);
  // Starts as true, so the check below passes only if the other thread ran and found no identity.
  // The join comes before the read, so the two threads never touch the flag at once.
  bool otherImpersonates = true;
  std::thread([&] { otherImpersonates = ImpersonatedIdentity().has_value(); }).join();
  EXPECT_FALSE(otherImpersonates);
  // Also leaves the test's thread without an identity for the tests that follow in it.
  ASSERT_FALSE(tokens_->RevertToSelf());
  EXPECT_FALSE(ImpersonatedIdentity());
}

TEST_F(LinuxTokensTest, AProcessNotStartedAsAUserIsItsUidsUser) {
  auto own = tokens_->ProcessToken(0);
  // Without root the result depends on whether the table has a row for the uid running the tests,
  // so nothing is asked of it.
  if (::geteuid() == 0) {
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ((*own)->User().value(), "S-1-5-18");
    EXPECT_EQ(tokens_->ProcessSessionId(static_cast<uint32_t>(::getpid())).value(), 0u);
  }
  // Far above the highest pid Linux gives out (4194304), so no process can have it and /proc has
  // no such folder.
  auto gone = tokens_->ProcessToken(0x7FFFFFF0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrInvalidParameter));
}

}  // namespace
}  // namespace vls::platform
