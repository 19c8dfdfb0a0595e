#include "agent/internal/platform/windows/this_process_windows.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need:
#include <io.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "agent/internal/platform/suites/this_process_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/wine_for_tests.hpp"

namespace vls::platform {
namespace {

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(Windows, ThisProcessSuite,
                         ::testing::Values(ThisProcessBackend{"Windows", NewWindowsThisProcess}));

// The console cases run in copies of this test binary, in consoles of their own: a copy runs
// only the current test, with the role it is to play in this variable.
constexpr wchar_t kRoleVariable[] = L"VLS_THIS_PROCESS_TEST_ROLE";

std::string Role() {
  wchar_t role[64] = {};
  const DWORD length = GetEnvironmentVariableW(kRoleVariable, role, 64);
  return length > 0 && length < 64 ? Narrow(std::wstring_view(role, length)) : std::string();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a copy of this binary that ran the current test left.
struct CopyRun {
  DWORD exit_code = 0;
  std::string report;  // GoogleTest's XML report, or why the copy did not start

  // Whether the copy ran the test to its end and every check passed: a copy that the system
  // ended half-way may still end with 0, but leaves no report.
  bool Passed() const {
    return exit_code == 0 &&
           report.find("<testsuites tests=\"1\" failures=\"0\"") != std::string::npos;
  }
};

// Runs the current test again in a copy of this binary playing `role`, started with the creation
// `flags` and, when `output` is given, with it as standard output and error.
CopyRun RunThisTestAs(const std::string& role, DWORD flags, HANDLE output = nullptr) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  TempDirForTests temp;
  const std::filesystem::path xml = temp.path() / "report.xml";
  std::wstring line = Wide("child --gtest_filter=" + std::string(test->test_suite_name()) + "." +
                           test->name() + " --gtest_output=xml:") +
                      xml.native();
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  if (output != nullptr) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION child = {};
  SetEnvironmentVariableW(kRoleVariable, Wide(role).c_str());
  const BOOL started = CreateProcessW(program, line.data(), nullptr, nullptr, output != nullptr,
                                      flags, nullptr, nullptr, &startup, &child);
  const DWORD error = GetLastError();
  SetEnvironmentVariableW(kRoleVariable, nullptr);
  CopyRun run;
  if (!started) {
    run.exit_code = error;
    run.report = "CreateProcessW: " + std::to_string(error);
    return run;
  }
  const UniqueHandle process = OwnHandle(child.hProcess);
  const UniqueHandle thread = OwnHandle(child.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  GetExitCodeProcess(process.get(), &run.exit_code);
  run.report = ReadFile(xml);
  return run;
}

TEST(WindowsThisProcess, NamesItsExecutableAndItsRights) {
  auto self = NewWindowsThisProcess();
  base::Result<std::filesystem::path> path = self->ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "platform_windows_test.exe");
  // The administrators' group is enabled in a token exactly when it is elevated.
  EXPECT_EQ(self->IsElevated(), IsUserAnAdmin() != FALSE);
}

TEST(WindowsThisProcess, LowerPriorityGoesBelowNormalAndNeverRaises) {
  const DWORD before = GetPriorityClass(GetCurrentProcess());
  const std::pair<DWORD, DWORD> cases[] = {
      {NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS},
      {BELOW_NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS},
      {IDLE_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
  };
  for (const auto& [start, expected] : cases) {
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), start));
    NewWindowsThisProcess()->LowerPriority();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), expected) << start;
  }
  SetPriorityClass(GetCurrentProcess(), before);
}

// Signalled by the handler installed before the watch.
UniqueHandle previous_called;

BOOL WINAPI PreviousHandler(DWORD) {
  SetEvent(previous_called.get());
  return TRUE;
}

// In a console of its own: the event ends the watch's context instead of the process, and once
// the watch is gone the handler installed before it has the events again.
void CheckInterrupt(DWORD event) {
  previous_called = OwnHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(previous_called);
  ASSERT_TRUE(SetConsoleCtrlHandler(PreviousHandler, TRUE));
  {
    auto watch = NewWindowsThisProcess()->WatchInterrupt();
    EXPECT_FALSE(watch->context().Err());
    ASSERT_TRUE(GenerateConsoleCtrlEvent(event, 0)) << GetLastError();
    auto [limit, cancel] = base::WithTimeout(base::Background(), 10s);
    EXPECT_FALSE(watch->context().Done().Wait(limit));
    cancel();
    EXPECT_EQ(WaitForSingleObject(previous_called.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  ASSERT_TRUE(GenerateConsoleCtrlEvent(event, 0)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(previous_called.get(), 10000), WAIT_OBJECT_0);
  SetConsoleCtrlHandler(PreviousHandler, FALSE);
}

TEST(WindowsThisProcess, CtrlCEndsTheWatchsContext) {
  if (Role() == "interrupt") return CheckInterrupt(CTRL_C_EVENT);
  const CopyRun run = RunThisTestAs("interrupt", CREATE_NEW_CONSOLE);
  EXPECT_TRUE(run.Passed()) << run.exit_code << "\n" << run.report;
}

TEST(WindowsThisProcess, CtrlBreakEndsTheWatchsContext) {
  if (Role() == "interrupt") return CheckInterrupt(CTRL_BREAK_EVENT);
  if (RunsUnderWine()) GTEST_SKIP() << "wine cannot generate Ctrl+Break (GenerateConsoleCtrlEvent)";
  const CopyRun run = RunThisTestAs("interrupt", CREATE_NEW_CONSOLE);
  EXPECT_TRUE(run.Passed()) << run.exit_code << "\n" << run.report;
}

// The text of the console's screen buffer up to its cursor.
std::wstring ConsoleText() {
  const UniqueHandle console = OwnHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                     OPEN_EXISTING, 0, nullptr));
  if (!console) return L"";
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  std::wstring text;
  if (GetConsoleScreenBufferInfo(console.get(), &info)) {
    text.resize(static_cast<size_t>(info.dwSize.X) * (info.dwCursorPosition.Y + 1));
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console.get(), text.data(), static_cast<DWORD>(text.size()), {0, 0},
                                &read);
    text.resize(read);
  }
  return text;
}

constexpr const char* kLines[] = {"written by printf", "written by std::cout",
                                  "written by std::cerr", "écrit en UTF-8 : é"};

// Without a console of its own (a window program's case), the process writes on its parent's.
// `had_output` tells whether it was started with standard handles (on a file) or without any.
void CheckAttachedConsole(bool had_output) {
  const bool window = NewWindowsThisProcess()->AttachParentConsole();
  EXPECT_EQ(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_CHAR));
  EXPECT_EQ(GetFileType(GetStdHandle(STD_ERROR_HANDLE)), static_cast<DWORD>(FILE_TYPE_CHAR));
  // Wine's C runtime reopens no stream that never had a file (see the skip below).
  if (had_output || !RunsUnderWine()) {
    EXPECT_TRUE(_isatty(_fileno(stdout)));
    EXPECT_TRUE(_isatty(_fileno(stderr)));
  }
  // The console reads the program's UTF-8 as such while it runs.
  if (!RunsUnderWine()) {
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  }
  std::printf("%s\n", kLines[0]);
  std::fflush(stdout);
  std::cout << kLines[1] << std::endl;
  std::cerr << kLines[2] << std::endl;
  std::cout << kLines[3] << std::endl;
  if (RunsUnderWine()) return;  // its consoles take no writes (see the skip below)
  EXPECT_FALSE(std::ferror(stdout));
  EXPECT_TRUE(std::cout.good());
  EXPECT_TRUE(std::cerr.good());
  EXPECT_TRUE(window);
  const std::string text = Narrow(ConsoleText());
  for (const char* line : kLines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The console's owner starts the program twice without a console of its own: with no standard
// handles, and with them on a file, which the console then replaces.
void StartAttachedPrograms() {
  // A code page other than UTF-8, which the console has back after each program.
  const bool code_page_set = !RunsUnderWine() && SetConsoleOutputCP(850);
  if (!RunsUnderWine()) {
    EXPECT_TRUE(code_page_set);
  }
  const CopyRun bare = RunThisTestAs("attach", DETACHED_PROCESS);
  EXPECT_TRUE(bare.Passed()) << bare.exit_code << "\n" << bare.report;
  if (code_page_set) {
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
  }

  TempDirForTests temp;
  const std::filesystem::path file = temp.path() / "output.txt";
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  UniqueHandle output = OwnHandle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                              &inherited, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(output);
  const CopyRun with_output = RunThisTestAs("attach-with-output", DETACHED_PROCESS, output.get());
  EXPECT_TRUE(with_output.Passed()) << with_output.exit_code << "\n" << with_output.report;
  if (code_page_set) {
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
  }
  output.reset();  // closed before the file is read
  const std::string written = ReadFile(file);
  for (const char* line : kLines) EXPECT_EQ(written.find(line), std::string::npos) << line;
}

TEST(WindowsThisProcess, AttachParentConsoleSendsTheStandardStreamsThere) {
  if (Role() == "attach") return CheckAttachedConsole(false);
  if (Role() == "attach-with-output") return CheckAttachedConsole(true);
  if (Role() == "console-owner") return StartAttachedPrograms();
  const CopyRun owner = RunThisTestAs("console-owner", CREATE_NEW_CONSOLE);
  EXPECT_TRUE(owner.Passed()) << owner.exit_code << "\n" << owner.report;
  if (RunsUnderWine()) {
    GTEST_SKIP() << "wine's consoles without a display take no writes, change no code page and "
                    "have no window or screen buffer, and its C runtime reopens no stream that "
                    "never had a file: "
                    "only the console's handles, and the streams of a program started with "
                    "some, were checked";
  }
}

}  // namespace
}  // namespace vls::platform
