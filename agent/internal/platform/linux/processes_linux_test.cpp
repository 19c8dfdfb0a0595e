#include "agent/internal/platform/linux/processes_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/suites/processes_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Fields of /proc/<pid>/stat after the command name: [0] is the state (field 3).
std::vector<std::string> StatFields(const std::string& stat) {
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

INSTANTIATE_TEST_SUITE_P(Linux, ProcessesSuite,
                         ::testing::Values(ProcessesBackend{"Linux", NewLinuxProcesses}));

// The stand-in's own ways: shell scripts, signals, process groups, the exit-code descriptor.
class LinuxProcessesTest : public ::testing::Test {
 protected:
  // Runs `script` under /bin/sh and returns its exit code; its output goes to `output`.
  base::Result<uint32_t> RunShell(const std::string& script, Capture* output = nullptr,
                                  StartRequest request = {}) {
    request.application = "/bin/sh";
    request.command_line = "sh -c " + EscapeArg(script);
    return RunToTheEnd(*processes_, std::move(request), output);
  }

  std::shared_ptr<Processes> processes_ = NewLinuxProcesses();
};

TEST_F(LinuxProcessesTest, MapsDeathBySignalToWindowsCodes) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"INT", kStatusControlCExit},
      {"SEGV", kStatusAccessViolation},
      {"BUS", kStatusAccessViolation},
      {"ILL", kStatusIllegalInstruction},
      {"FPE", kStatusIntegerDivideByZero},
      {"ABRT", 3},
      {"TERM", 1},
      {"KILL", 1},
  };
  for (const auto& [signal, expected] : cases) {
    auto code = RunShell("ulimit -c 0; kill -" + signal + " $$");
    ASSERT_TRUE(code) << signal;
    EXPECT_EQ(*code, expected) << signal;
  }
}

TEST_F(LinuxProcessesTest, AJobEndsTheWholeTreeWithItsCode) {
  // Orphans come back to this process, so the test can wait for the grandchild itself.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  Capture output;
  StartRequest request{.application = "/bin/sh",
                       .command_line = "sh -c \"sleep 60 & echo $!; wait\"",
                       .output = output.Sink(),
                       .job = job->get()};
  auto process = processes_->Start(request);
  ASSERT_TRUE(process);
  pid_t grandchild = std::stoi(output.FirstLine());

  ASSERT_FALSE((*job)->Terminate(1));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 1u);
  int status = 0;
  ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE((*process)->WaitOutput(base::Background()));
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  // An emptied job terminates without error.
  EXPECT_FALSE((*job)->Terminate(1));
}

// WaitForExit watches any process by its id: it returns once the process is gone, a zombie
// not yet reaped included, and at once for a limit of zero or an id of 0.
TEST_F(LinuxProcessesTest, WaitForExitReturnsOnceTheProcessHasEnded) {
  auto process = processes_->Start({.application = "/bin/sleep", .command_line = "sleep 600"});
  ASSERT_TRUE(process) << process.error().message();
  processes_->WaitForExit((*process)->Id(), 0s);
  EXPECT_FALSE((*process)->ExitCode());  // still running after a wait of zero
  processes_->WaitForExit(0, 1h);
  ASSERT_FALSE((*process)->Terminate(7));
  processes_->WaitForExit((*process)->Id(), 1h);
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 7u);
}

TEST_F(LinuxProcessesTest, FindsAProgramInPathWithoutAnApplication) {
  Capture output;
  auto process = processes_->Start({.command_line = "echo from path", .output = output.Sink()});
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0u);
  ASSERT_FALSE((*process)->WaitOutput(base::Background()));
  EXPECT_EQ(output.Text(), "from path\n");
}

TEST_F(LinuxProcessesTest, BelowNormalPriorityAndANewGroupApplyFromTheStart) {
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  const uint32_t flags[] = {0, CreationFlags::kBelowNormalPriority | CreationFlags::kNoWindow,
                            CreationFlags::kNewProcessGroup};
  for (uint32_t flag : flags) {
    Capture output;
    auto process = processes_->Start({.application = "/bin/cat",
                                      .command_line = "cat /proc/self/stat",
                                      .creation_flags = flag,
                                      .hidden_window = true,
                                      .output = output.Sink()});
    ASSERT_TRUE(process);
    ASSERT_EQ((*process)->Wait(base::Background()).value(), 0u);
    ASSERT_FALSE((*process)->WaitOutput(base::Background()));
    std::vector<std::string> fields = StatFields(output.Text());
    ASSERT_GT(fields.size(), 16u);
    int group = std::stoi(fields[2]);
    int nice = std::stoi(fields[16]);
    if (flag & CreationFlags::kBelowNormalPriority) {
      EXPECT_EQ(nice, std::max(own_nice, 10));
    } else {
      EXPECT_EQ(nice, own_nice);
    }
    if (flag & CreationFlags::kNewProcessGroup) {
      EXPECT_EQ(group, static_cast<int>((*process)->Id()));
    } else {
      EXPECT_EQ(group, ::getpgrp());
    }
  }
  // The caller's own priority is untouched.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own_nice);
}

TEST_F(LinuxProcessesTest, AFileWithoutExecutePermissionIsDeniedSuspendedOrNot) {
  TempDirForTests dir;
  fs::path not_executable = dir.path() / "script.cmd";
  std::ofstream(not_executable) << "echo\n";
  for (uint32_t flags : {0u, CreationFlags::kSuspended}) {
    auto denied = processes_->Start({.application = not_executable, .creation_flags = flags});
    ASSERT_FALSE(denied) << flags;
    EXPECT_TRUE(base::Is(denied.error(), ErrAccessDenied)) << flags;
  }
  auto missing = processes_->Start(
      {.application = dir.path() / "missing", .creation_flags = CreationFlags::kSuspended});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
}

std::string ExeOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Waits until process `pid` has ended (a zombie counts), at most `limit`; false when it still runs.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return ready == 1;
}

TEST_F(LinuxProcessesTest, ASuspendedProcessRunsNothingUntilResumed) {
  TempDirForTests dir;
  const fs::path mark = dir.path() / "ran";
  auto process =
      processes_->Start({.application = "/bin/sh",
                         .command_line = "sh -c " + EscapeArg("echo ran > '" + mark.string() + "'"),
                         .creation_flags = CreationFlags::kSuspended});
  ASSERT_TRUE(process) << process.error().message();
  const pid_t pid = static_cast<pid_t>((*process)->Id());
  // Still this program's image, before the exec, in a group of its own.
  EXPECT_EQ(ExeOf(pid), ExeOf(::getpid()));
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_FALSE((*process)->ExitCode());
  EXPECT_FALSE(fs::exists(mark));

  ASSERT_FALSE((*process)->Resume());
  auto code = (*process)->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(fs::exists(mark));
  // A second resume has nothing to do.
  EXPECT_FALSE((*process)->Resume());
}

TEST_F(LinuxProcessesTest, ASuspendedProcessJoinsAJobThatEndsItWhenClosed) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  ASSERT_FALSE((*job)->SetKillOnClose());
  auto process = processes_->Start({.application = "/bin/sleep",
                                    .command_line = "sleep 60",
                                    .creation_flags = CreationFlags::kSuspended});
  ASSERT_TRUE(process);
  ASSERT_FALSE((*job)->Add(**process));
  ASSERT_FALSE((*process)->Resume());
  EXPECT_FALSE((*process)->ExitCode());
  job->reset();
  auto code = (*process)->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u);
}

TEST_F(LinuxProcessesTest, OnlyAProcessLeadingItsOwnGroupJoinsAJobLater) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  auto plain = processes_->Start({.application = "/bin/sleep", .command_line = "sleep 60"});
  ASSERT_TRUE(plain);
  base::Error refused = (*job)->Add(**plain);
  EXPECT_TRUE(base::Is(refused, ErrAccessDenied)) << refused.message();
  auto grouped = processes_->Start({.application = "/bin/sleep",
                                    .command_line = "sleep 60",
                                    .creation_flags = CreationFlags::kNewProcessGroup});
  ASSERT_TRUE(grouped);
  ASSERT_FALSE((*job)->Add(**grouped));
  ASSERT_FALSE((*job)->Terminate(7));
  EXPECT_EQ(*(*grouped)->Wait(base::Background()), 7u);
  (void)(*plain)->Terminate(1);
  (void)(*plain)->Wait(base::Background());
}

TEST_F(LinuxProcessesTest, AKillOnCloseJobEndsItsProcessesWhenItsHolderIsKilled) {
  // The holder's orphans come back to this process, which reaps them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The holder: a job set to kill on close, holding a sleeping process, then waiting.
    std::shared_ptr<Processes> processes = NewLinuxProcesses();
    auto job = processes->CreateJob();
    if (!job || (*job)->SetKillOnClose()) ::_exit(2);
    auto sleeper = processes->Start(
        {.application = "/bin/sleep", .command_line = "sleep 300", .job = job->get()});
    if (!sleeper) ::_exit(3);
    const pid_t pid = static_cast<pid_t>((*sleeper)->Id());
    (void)!::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t sleeper = 0;
  ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(report[0]);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(EndsWithin(sleeper, 0ms));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(EndsWithin(sleeper, 30s)) << "the job's process outlived its holder";
  (void)::kill(sleeper, SIGKILL);
  (void)::waitpid(sleeper, &status, 0);
}

TEST_F(LinuxProcessesTest, AProcessReportsAnyWindowsCodeThroughItsExitCodeDescriptor) {
  struct Case {
    std::string script;
    uint32_t expected;
  };
  const Case cases[] = {
      {"printf '%s\\n' 3221225477 >&$VLS_EXIT_CODE_FD; exit 0", kStatusAccessViolation},
      {"printf ' 0x8A150014\\n' >&$VLS_EXIT_CODE_FD; exit 1", 0x8A150014},
      {"printf 3010 >&$VLS_EXIT_CODE_FD", 3010},
      {"printf '%s' -1 >&$VLS_EXIT_CODE_FD", 0xFFFFFFFF},
      {"printf 30 >&$VLS_EXIT_CODE_FD; printf 10 >&$VLS_EXIT_CODE_FD", 3010},  // one number
      // Anything but one number leaves the exit status as it is.
      {"printf 'abc' >&$VLS_EXIT_CODE_FD; exit 7", 7},
      {"printf '12 13' >&$VLS_EXIT_CODE_FD; exit 7", 7},
      {"printf 4294967296 >&$VLS_EXIT_CODE_FD; exit 7", 7},
      {"printf '%080d' 5 >&$VLS_EXIT_CODE_FD; exit 7", 7},  // longer than a report may be
      {"printf '   ' >&$VLS_EXIT_CODE_FD; exit 7", 7},
      {"exit 4", 4},
  };
  for (const Case& c : cases) {
    auto code = RunShell(c.script);
    ASSERT_TRUE(code) << c.script;
    EXPECT_EQ(*code, c.expected) << c.script;
  }
}

TEST_F(LinuxProcessesTest, AKilledProcessKeepsTheCodeOfItsEnd) {
  // A report does not outweigh the signal that ended the process.
  auto code = RunShell("printf 3010 >&$VLS_EXIT_CODE_FD; ulimit -c 0; kill -ILL $$");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, kStatusIllegalInstruction);

  // Nor the code given to Terminate.
  Capture output;
  auto process = processes_->Start(
      {.application = "/bin/sh",
       .command_line = "sh -c " + EscapeArg("printf 3010 >&$VLS_EXIT_CODE_FD; echo ready; "
                                            "exec sleep 60"),
       .output = output.Sink()});
  ASSERT_TRUE(process);
  ASSERT_EQ(output.FirstLine(), "ready");
  ASSERT_FALSE((*process)->Terminate(0xC0000409));
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0xC0000409u);
}

TEST_F(LinuxProcessesTest, ADescendantHoldingTheExitCodeDescriptorDoesNotDelayTheEnd) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  // The sleeper inherits the descriptor and keeps it open for a minute; Wait must not wait
  // for it (this test would hang if it did).
  auto process = processes_->Start(
      {.application = "/bin/sh",
       .command_line = "sh -c " + EscapeArg("sleep 60 & printf 0x80070005 >&$VLS_EXIT_CODE_FD"),
       .job = job->get()});
  ASSERT_TRUE(process);
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0x80070005u);
  ASSERT_FALSE((*job)->Terminate(1));  // the sleeper
}

TEST_F(LinuxProcessesTest, TheExitCodeDescriptorIsNamedInEveryEnvironment) {
  const std::string script = "env | grep -c '^VLS_EXIT_CODE_FD='; echo \"$VLS_EXIT_CODE_FD\"";
  // Given a block, even one holding a stale value, the variable is there once.
  Capture given;
  StartRequest request;
  request.environment = std::vector<std::string>{"VLS_EXIT_CODE_FD=9", "PATH=/usr/bin:/bin"};
  ASSERT_TRUE(RunShell(script, &given, request));
  EXPECT_EQ(given.Text(), "1\n3\n");
  // Inheriting ours.
  Capture inherited;
  ASSERT_TRUE(RunShell(script, &inherited));
  EXPECT_EQ(inherited.Text(), "1\n3\n");
}

// A program file runs the bytes that were sealed, even when the path names another file by
// the start; it reads as it was written, is mode 0700, and refuses writing once sealed.
TEST_F(LinuxProcessesTest, AProgramFileRunsWhatWasSealedWhateverThePathNamesLater) {
  TempDirForTests dir;
  fs::path path = dir.path() / "program";
  const std::string genuine = "#!/bin/sh\necho genuine \"$1\"\n";
  auto file = processes_->CreateProgramFile(path);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_FALSE((*file)->Write(genuine.substr(0, 10)));
  ASSERT_FALSE((*file)->Write(genuine.substr(10)));
  ASSERT_FALSE((*file)->Seal());
  EXPECT_TRUE((*file)->Write("more"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string read;
  char buffer[7];
  for (;;) {
    auto n = (*file)->Read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, genuine);

  // Another program put at the path after the check.
  fs::path other = dir.path() / "other";
  std::ofstream(other) << "#!/bin/sh\necho replaced\n";
  fs::permissions(other, fs::perms::owner_all);
  fs::rename(other, path);

  StartRequest request;
  request.program = file->get();
  request.command_line = EscapeArg(path.string()) + " arg";
  Capture output;
  auto code = RunToTheEnd(*processes_, request, &output);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(output.Text(), "genuine arg\n");

  // A second file at the same path starts empty; an unsealed one cannot be started.
  auto again = processes_->CreateProgramFile(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::file_size(path), 0u);
  request.program = again->get();
  auto unsealed = processes_->Start(request);
  ASSERT_FALSE(unsealed);
  EXPECT_TRUE(base::Is(unsealed.error(), ErrInvalidParameter));

  // A symbolic link is not followed.
  fs::create_symlink(other, dir.path() / "link");
  EXPECT_FALSE(processes_->CreateProgramFile(dir.path() / "link"));
  EXPECT_FALSE(fs::exists(other));
}

TEST(ParseCodeText, TakesOneDecimalOrHexadecimalNumber) {
  const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
      {"0", 0u},
      {"3010", 3010u},
      {" \t3010\r\n", 3010u},
      {"4294967295", 0xFFFFFFFFu},
      {"0xC0000005", 0xC0000005u},
      {"0X8a150014", 0x8A150014u},
      {"-1", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0x", std::nullopt},
      {"0x-5", std::nullopt},
      {"+5", std::nullopt},
      {"--5", std::nullopt},
      {"12 13", std::nullopt},
      {"12abc", std::nullopt},
      {"C0000005", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseCodeText(text), expected) << "'" << text << "'";
  }
}

TEST(ExitCodeOfStatus, TerminationCodesOnlyReplaceSigkill) {
  EXPECT_EQ(ExitCodeOfStatus(SIGKILL, 9u), 9u);
  EXPECT_EQ(ExitCodeOfStatus(SIGKILL, std::nullopt), 1u);
  EXPECT_EQ(ExitCodeOfStatus(SIGINT, 9u), kStatusControlCExit);
  EXPECT_EQ(ExitCodeOfStatus(3 << 8, 9u), 3u);  // exited with 3 before the kill landed
}

}  // namespace
}  // namespace vls::platform
