/*
 * Runs the shared named pipe suite on the Linux backend, then tests what is particular to it: file
 * modes and owners, access by user, refused names and lists, the single instance, and ends made
 * from a socket pair. The tests publish users through a session table under a temporary root. Some
 * checks depend on whether the process is root, because only root can give a socket to another
 * user or start a client under another uid.
 */
#include "agent/internal/platform/linux/named_pipes_linux.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/suites/named_pipes_suite.hpp"

namespace vls::platform {

// Stands outside the unnamed namespace so that other translation units can link to it.
std::shared_ptr<NamedPipes> NamedPipesForPipeChild(const std::filesystem::path& root) {
  return NewLinuxNamedPipes(root);
}

namespace {

namespace fs = std::filesystem;

// Matches the uid 61002 in the session tables below, which spell the number out.
constexpr uint32_t kOtherUid = 61002;

// The test's own user: LocalSystem when it runs as root, else a table user of its uid.
std::string OwnSid(const fs::path& root) {
  if (::geteuid() == 0) return "S-1-5-18";
  // The entry carries the running uid, since without root the socket stays with this process's
  // user.
  WriteFileForTests(
      SessionTableFile(root),
      R"({"sessions": [{"id": 3, "user": "me", "sid": "S-1-5-21-7-7-7-1001", "uid": )" +
          std::to_string(::geteuid()) + "}]}");
  return "S-1-5-21-7-7-7-1001";
}

std::shared_ptr<NamedPipes> MakeLinuxNamedPipes(const fs::path& root) {
  return NewLinuxNamedPipes(root);
}

// OwnSid is passed as a function because it may have to write a table under the root of the test
// at hand.
INSTANTIATE_TEST_SUITE_P(Linux, NamedPipesSuite,
                         ::testing::Values(NamedPipesBackend{"Linux", MakeLinuxNamedPipes,
                                                             NewLinuxProcesses, OwnSid}));

class LinuxNamedPipesTest : public ::testing::Test {
 protected:
  // Declared before pipes_, whose initialiser reads its path.
  TempDirForTests dir_;
  std::shared_ptr<NamedPipes> pipes_ = NewLinuxNamedPipes(dir_.path());
};

TEST_F(LinuxNamedPipesTest, TheSocketIsPrivateToItsUserInAFolderNobodyCanList) {
  WriteFileForTests(SessionTableFile(dir_.path()), R"({"sessions": [
      {"id": 2, "user": "paul", "sid": "S-1-5-21-1-2-3-1002", "uid": 61002, "gid": 61003}]})");
  // The mixed-case name checks that the file name is lowered.
  auto listener = pipes_->Create("\\\\.\\pipe\\Velisto-MixedCase",
                                 "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-21-1-2-3-1002)");
  ASSERT_TRUE(listener) << listener.error().message();
  struct stat folder {
  }, socket{};
  ASSERT_EQ(::stat(PipeFolder(dir_.path()).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0711u);
  const fs::path path = PipeFolder(dir_.path()) / "velisto-mixedcase";
  ASSERT_EQ(::stat(path.c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 07777, 0600u);
  if (::geteuid() == 0) {
    EXPECT_EQ(socket.st_uid, 61002u);
    // The gid differs from the uid in the table, so a backend that reused the uid as the group
    // would fail here.
    EXPECT_EQ(socket.st_gid, 61003u);
  } else {
    EXPECT_EQ(socket.st_uid, ::geteuid());  // only root gives files away
  }
  // Nothing else is left in the folder, and closing removes the socket.
  EXPECT_EQ(std::distance(fs::directory_iterator(PipeFolder(dir_.path())), {}), 1);
  (*listener)->Close();
  // The listener object still exists here, so it is Close itself that removes the file.
  EXPECT_FALSE(fs::exists(path));
}

// Starts the echoing client of `name` as uid and gid kOtherUid.
pid_t StartClientAsOtherUser(const std::string& name, const fs::path& root) {
  const std::string program = OwnExecutableForTests().string();
  // execv wants writable strings, hence the copies. They are made before fork so that the child
  // has only system calls left to do.
  std::string flag(pipe_child_for_tests::kFlag), root_text = root.string(), copy = name;
  char child[] = "child";
  char* argv[] = {child, flag.data(), copy.data(), root_text.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    // The uid goes last: once root is given up, the process may no longer change its groups.
    // Status 9 tells a failure here from 8, a failed execv.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) {
      ::_exit(9);
    }
    ::execv(program.c_str(), argv);
    ::_exit(8);
  }
  return pid;
}

// Starts the same client, uid 61002, against two sockets. The one for S-1-5-18 must turn it away,
// which the client reports as status 3; the one for paul, whose uid is 61002, must let it in and
// end with 0.
TEST_F(LinuxNamedPipesTest, OnlyTheUserOfTheAccessListGetsIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process of another uid takes root";
  // The platform root as a real one is: reachable by everyone.
  fs::permissions(dir_.path(), fs::perms(0755));
  WriteFileForTests(SessionTableFile(dir_.path()), R"({"sessions": [
      {"id": 2, "user": "paul", "sid": "S-1-5-21-1-2-3-1002", "uid": 61002}]})");
  struct Case {
    std::string sid;
    int exit_status;
  };
  for (const Case& c : {Case{"S-1-5-18", 3}, Case{"S-1-5-21-1-2-3-1002", 0}}) {
    SCOPED_TRACE(c.sid);
    const std::string name = PipeNameForTests();
    auto listener = pipes_->Create(name, "D:P(A;;GA;;;SY)(A;;GRGW;;;" + c.sid + ")");
    ASSERT_TRUE(listener) << listener.error().message();
    pid_t pid = StartClientAsOtherUser(name, dir_.path());
    ASSERT_GT(pid, 0);
    if (c.exit_status == 0) {
      auto end = (*listener)->Accept(base::Background());
      ASSERT_TRUE(end) << end.error().message();
      // execv keeps the process id, so the id from fork is the one the server must see.
      EXPECT_EQ((*end)->PeerProcessId(), static_cast<uint32_t>(pid));
      EXPECT_TRUE(ReadLineForTests(**end));
      (*end)->Close();
    } else {
      // A client let in by mistake would wait for its server: closing the listener resets it.
      (*listener)->Close();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the process ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
  }
}

TEST_F(LinuxNamedPipesTest, NamesAndAccessListsOutsideTheRulesAreRefused) {
  struct Case {
    std::string name;
    std::string sddl;
    uint32_t code;
  };
  const std::string good_sddl = "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-18)";
  // The 200 letters exceed sun_path under any root. `/tmp/x` is shorter than the pipe prefix, and
  // `S-1-x` has the right list around a malformed SID. The last SID is well formed but belongs to
  // no user, so it passes ChildSid and fails in the user lookup.
  const std::vector<Case> cases = {
      {"\\\\.\\pipe\\" + std::string(200, 'a'), good_sddl, kErrorFilenameTooLong},
      {"\\\\.\\pipe\\a/b", good_sddl, kErrorInvalidName},
      {"\\\\.\\pipe\\..", good_sddl, kErrorInvalidName},
      {"\\\\.\\pipe\\", good_sddl, kErrorInvalidName},
      {"/tmp/x", good_sddl, kErrorInvalidName},
      {"\\\\.\\pipe\\ok", "D:(A;;GA;;;WD)", kErrorInvalidSecurityDescr},
      {"\\\\.\\pipe\\ok", "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-x)", kErrorInvalidSecurityDescr},
      {"\\\\.\\pipe\\ok", "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-21-9-9-9-9)", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.sddl);
    auto listener = pipes_->Create(c.name, c.sddl);
    ASSERT_FALSE(listener);
    EXPECT_EQ(CodeOf(listener.error()), c.code) << listener.error().message();
  }
}

TEST_F(LinuxNamedPipesTest, ASecondClientFindsThePipeTaken) {
  const std::string name = PipeNameForTests();
  auto listener = pipes_->Create(name, "D:P(A;;GA;;;SY)(A;;GRGW;;;" + OwnSid(dir_.path()) + ")");
  ASSERT_TRUE(listener) << listener.error().message();
  // Connects before Accept is called: the pending connection waits in the listen queue, so one
  // thread can play both sides.
  auto first = pipes_->Open(name);
  ASSERT_TRUE(first) << first.error().message();
  auto server = (*listener)->Accept(base::Background());
  ASSERT_TRUE(server) << server.error().message();
  auto second = pipes_->Open(name);
  ASSERT_FALSE(second);
  // Accept removed the socket file, so the client sees a missing name and not a busy pipe.
  EXPECT_TRUE(base::Is(second.error(), ErrNotExist)) << second.error().message();
  auto again = (*listener)->Accept(base::Background());
  ASSERT_FALSE(again);
  // The first Accept closed the listener, so a second one returns at once instead of waiting.
  EXPECT_EQ(CodeOf(again.error()), kErrorOperationAborted);
}

TEST_F(LinuxNamedPipesTest, ASocketPairEndKnowsItsPeer) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  // Each end takes over its descriptor, so the test does not close them.
  auto a = NewSocketPipeEnd(fds[0]);
  auto b = NewSocketPipeEnd(fds[1]);
  ASSERT_TRUE(a && b);
  // Both ends were made by this process, so the peer is the process itself.
  EXPECT_EQ((*a)->PeerProcessId(), static_cast<uint32_t>(::getpid()));
  // Write returns an error value, which is false on success.
  ASSERT_FALSE((*a)->Write("hi"));
  std::string text;
  EXPECT_FALSE(ReadCountForTests(**b, text, 2));
  EXPECT_EQ(text, "hi");
}

}  // namespace
}  // namespace vls::platform
