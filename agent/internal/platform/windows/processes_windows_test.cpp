/*
 * Runs the shared ProcessesSuite against the Win32 backend, then checks behaviour that only
 * Windows has: the raw command line, jobs, suspended start, hidden windows, priority classes,
 * program search and the error for a file that is no executable. Most tests start the program that
 * OwnExecutableForTests names, with a ChildCommandLine that selects what the child does, and judge
 * the backend by the child's output or exit code.
 */
#include "agent/internal/platform/windows/processes_windows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "agent/internal/platform/suites/processes_suite.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wine_for_tests.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Windows, ProcessesSuite,
                         ::testing::Values(ProcessesBackend{"Windows", NewWindowsProcesses}));

// GoogleTest builds a new fixture for each test, so each test works with its own backend object.
class WindowsProcessesTest : public ::testing::Test {
 protected:
  // The output of a child run to its end with `request` (program and command line set here).
  std::string OutputOf(const std::string& command_line, StartRequest request = {}) {
    Capture output;
    request.application = OwnExecutableForTests();
    request.command_line = command_line;
    // `request` is moved from here, so the program and command line have to be set before this
    // call.
    auto code = RunToTheEnd(*processes_, std::move(request), &output);
    EXPECT_TRUE(code) << code.error().message();
    // value_or(1) makes a failed run fail this check too, instead of reading a value that is not
    // there.
    EXPECT_EQ(code.value_or(1), 0u);
    return output.Text();
  }

  std::shared_ptr<Processes> processes_ = NewWindowsProcesses();
};

TEST_F(WindowsProcessesTest, TheRawCommandLineReachesTheChildByteForByte) {
  const std::string start = ChildCommandLine("command-line");
  // Texts that splitting into arguments and quoting again would alter: an unbalanced quote,
  // backslashes before quotes, runs of blanks, shell characters, and an emoji that takes two
  // UTF-16 units. The empty tail checks the plain line alone.
  const std::string tails[] = {
      "",
      " plain words",
      R"( "unclosed quote)",
      R"( a\\\"b "c""d" \\server\share\ "trailing\\")",
      "\ttabs\tand   runs of spaces   ",
      R"( %PATH% ^& | < > && "quoted & piped |")",
      " accents éàç, ß, 日本語, emoji 🙂",
      R"( /d /s /c ""C:\Program Files\x.cmd" arg")",
  };
  for (const std::string& tail : tails) {
    EXPECT_EQ(OutputOf(start + tail), start + tail);
  }
}

TEST_F(WindowsProcessesTest, AJobHoldsTheDescendantsAndEndsThemWithItsCode) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  Capture output;
  auto process = processes_->Start({.application = OwnExecutableForTests(),
                                    .command_line = ChildCommandLine("tree"),
                                    .output = output.Sink(),
                                    .job = job->get()});
  ASSERT_TRUE(process);
  // The first line must hold the grandchild's process id in decimal; std::stoul throws when no
  // number is there.
  const DWORD grandchild_id = std::stoul(output.FirstLine());
  // Opened while the grandchild still runs: the handle keeps the process object, so its exit code
  // stays readable after its end.
  UniqueHandle grandchild(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, grandchild_id));
  ASSERT_TRUE(grandchild) << GetLastError();
  BOOL in_job = FALSE;
  // A null job asks about membership in any job. That it is this job shows below, when ending the
  // job ends the grandchild.
  ASSERT_TRUE(IsProcessInJob(grandchild.get(), nullptr, &in_job)) << GetLastError();
  EXPECT_TRUE(in_job);

  // Terminate returns an error object, so false means success.
  ASSERT_FALSE((*job)->Terminate(0xC0DE));
  // Termination completes asynchronously; the exit code is final only once the handle is
  // signalled.
  ASSERT_EQ(WaitForSingleObject(grandchild.get(), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(grandchild.get(), &code));
  EXPECT_EQ(code, 0xC0DEu);
  EXPECT_EQ((*process)->Wait(base::Background()).value(), 0xC0DEu);
}

TEST_F(WindowsProcessesTest, StartsSuspendedWhenAsked) {
  auto job = processes_->CreateJob();
  ASSERT_TRUE(job);
  // Once without a job and once inside one. The cast gives both list elements the type Job*, which
  // the deduction of the list needs.
  for (Job* in : {static_cast<Job*>(nullptr), job->get()}) {
    auto process = processes_->Start({.application = OwnExecutableForTests(),
                                      .command_line = ChildCommandLine("exit", {"5"}),
                                      .creation_flags = CreationFlags::kSuspended,
                                      .job = in});
    ASSERT_TRUE(process) << process.error().message();
    // Running, it would have ended with 5 at once.
    EXPECT_FALSE(WaitAMoment(**process));
    // Ending with 9 rather than the child's own 5 shows that its code never ran.
    ASSERT_FALSE((*process)->Terminate(9));
    EXPECT_EQ((*process)->Wait(base::Background()).value(), 9u);
  }
}

TEST_F(WindowsProcessesTest, TheWindowIsHiddenOnRequest) {
  for (bool hidden : {false, true}) {
    const std::string traits =
        OutputOf(ChildCommandLine("traits"),
                 {.creation_flags = CreationFlags::kNoWindow, .hidden_window = hidden});
    // The traits child prints the window state on its first line and the priority after it.
    EXPECT_EQ(traits.substr(0, traits.find('\n')), hidden ? "window 0" : "window default");
  }
}

TEST_F(WindowsProcessesTest, PriorityFlagsApplyAndUnlistedFlagsAreIgnored) {
  // Read at run time, because a process of below-normal or idle priority passes its class on to
  // children started without one.
  const std::string own_priority =
      fmt::format("priority 0x{:X}", GetPriorityClass(GetCurrentProcess()));
  const std::string below_normal = "priority 0x4000";
  // The last case mixes the priority with unrelated flags, which must not disturb it.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, own_priority},
      // Not a flag of the interface: 0x8000 is ABOVE_NORMAL_PRIORITY_CLASS.
      {0x00008000, own_priority},
      {CreationFlags::kBelowNormalPriority | CreationFlags::kNoWindow |
           CreationFlags::kNewProcessGroup,
       below_normal},
  };
  for (const auto& [flags, expected] : cases) {
    const std::string traits = OutputOf(ChildCommandLine("traits"), {.creation_flags = flags});
    // Keeps the line's final newline, hence the "\n" added to the expected text.
    const std::string priority = traits.substr(traits.find('\n') + 1);
    // Skips only when a below-normal child came out at this process's priority under Wine; another
    // mismatch still fails.
    if (expected == below_normal && priority == own_priority + "\n" && RunsUnderWine()) {
      GTEST_SKIP() << "Wine starts every process at normal priority, whatever its flags";
    }
    EXPECT_EQ(priority, expected + "\n") << flags;
  }
}

TEST_F(WindowsProcessesTest, FindsASystemProgramWithoutAnApplication) {
  Capture output;
  // With no application given, the program comes from the first word of the command line. The /d
  // switch keeps AutoRun commands from adding output of their own.
  auto code = RunToTheEnd(*processes_, {.command_line = "cmd.exe /d /c echo from cmd"}, &output);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(output.Text(), "from cmd\r\n");
}

TEST_F(WindowsProcessesTest, AFileThatIsNoProgramIsBadExeFormat) {
  TempDirForTests dir;
  ASSERT_FALSE(dir.path().empty());
  // Plain text with an .exe name: the file exists, so the start fails on its content and not on a
  // missing path.
  WriteFileForTests(dir.path() / "not-a-program.exe", "echo\n");
  auto started = processes_->Start({.application = dir.path() / "not-a-program.exe"});
  ASSERT_FALSE(started);
  EXPECT_EQ(CodeOf(started.error()), kErrorBadExeFormat) << started.error().message();
}

}  // namespace
}  // namespace vls::platform
