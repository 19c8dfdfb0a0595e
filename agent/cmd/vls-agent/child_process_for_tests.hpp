// The executable of this build as a child process of an end-to-end test, on either build: its
// standard input from the null device, its output and errors in two files. Header-only, for this
// folder's tests.
//
// On Linux the child is spawned with posix_spawn and interrupted by SIGINT. On Windows it is
// started by CreateProcessW. The executable is a window program: it writes on its parent's
// console when it can attach to one (then not in the files), and only a console's Ctrl+C stops
// its `run` mode. A child that writes in the files has no console, so it cannot be interrupted:
// Interrupt() then answers false, and the cases that need it skip with kNoInterruptOnWindows.
#pragma once

// First: under Windows it brings winsock2.h, which must come before windows.h.
#include "agent/internal/platform/host_program_for_tests.hpp"
//
#ifdef _WIN32
#include <windows.h>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#else
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/environment_for_tests.hpp"

namespace vls::testing {

#ifdef _WIN32
inline constexpr const char* kNoInterruptOnWindows =
    "the run mode of the Windows executable stops on its console's Ctrl+C only, and a window "
    "program that has a console writes there instead of the files this test reads";
#endif

// The executable under test, as a path of this build.
inline std::filesystem::path AgentPath() {
  return platform::PathOfHostPathForTests(VLS_AGENT_PATH);
}

class ChildProcessForTests {
 public:
  ChildProcessForTests() = default;
  // Starts `args` (args[0] the program's path); Started() tells whether it runs.
  ChildProcessForTests(const std::vector<std::string>& args, const std::filesystem::path& out,
                       const std::filesystem::path& err) {
    Start(args, out, err);
  }
  ChildProcessForTests(ChildProcessForTests&& other) noexcept { *this = std::move(other); }
  ChildProcessForTests& operator=(ChildProcessForTests&& other) noexcept {
#ifdef _WIN32
    process_ = std::move(other.process_);
    id_ = std::exchange(other.id_, 0);
#else
    pid_ = std::exchange(other.pid_, -1);
#endif
    return *this;
  }

#ifdef _WIN32
  bool Started() const { return process_ != nullptr; }
  uint32_t Id() const { return id_; }

  // The exit code, once the child has ended; -1 when it was not started.
  int Wait() {
    if (!process_) return -1;
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    process_.reset();
    return static_cast<int>(code);
  }
  bool Interrupt() { return false; }  // see the comment at the top
  // Ends the child at once, as a crash or a power cut would.
  bool Kill() { return process_ && TerminateProcess(process_.get(), 1); }
#else
  // Owns `pid`, a child started another way.
  explicit ChildProcessForTests(pid_t pid) : pid_(pid) {}

  bool Started() const { return pid_ > 0; }
  uint32_t Id() const { return static_cast<uint32_t>(pid_); }

  // The exit code, once the child has ended; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    return -1;
  }
  // As Ctrl+C would.
  bool Interrupt() { return pid_ > 0 && ::kill(pid_, SIGINT) == 0; }
  bool Kill() { return pid_ > 0 && ::kill(pid_, SIGKILL) == 0; }
#endif

 private:
#ifdef _WIN32
  void Start(const std::vector<std::string>& args, const std::filesystem::path& out,
             const std::filesystem::path& err) {
    base::Result<std::string> line = platform::BuildCommandLine(args);
    if (!line) return;
    std::wstring command = platform::Wide(*line);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    platform::UniqueHandle input = platform::OwnHandle(
        CreateFileW(L"NUL", GENERIC_READ, share, &inherited, OPEN_EXISTING, 0, nullptr));
    platform::UniqueHandle output = platform::OwnHandle(
        CreateFileW(out.c_str(), GENERIC_WRITE, share, &inherited, CREATE_ALWAYS, 0, nullptr));
    platform::UniqueHandle error = platform::OwnHandle(
        CreateFileW(err.c_str(), GENERIC_WRITE, share, &inherited, CREATE_ALWAYS, 0, nullptr));
    if (!input || !output || !error) return;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION child = {};
    const std::wstring application = platform::Wide(args.front());
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
      return;
    }
    CloseHandle(child.hThread);
    process_ = platform::OwnHandle(child.hProcess);
    id_ = child.dwProcessId;
  }

  platform::UniqueHandle process_;
  DWORD id_ = 0;
#else
  void Start(const std::vector<std::string>& args, const std::filesystem::path& out,
             const std::filesystem::path& err) {
    pid_ = core::testing::SpawnWithOutput(args, out, err);
  }

  pid_t pid_ = -1;
#endif
};

// Ends the process `id`, not a child of the test, at once.
inline void KillProcessForTests(uint32_t id) {
#ifdef _WIN32
  platform::UniqueHandle process = platform::OwnHandle(OpenProcess(PROCESS_TERMINATE, FALSE, id));
  if (process) TerminateProcess(process.get(), 1);
#else
  ::kill(static_cast<pid_t>(id), SIGKILL);
#endif
}

// Whether the process `id` has ended (on Linux: is gone or a zombie).
inline bool ProcessEnded(uint32_t id) {
#ifdef _WIN32
  platform::UniqueHandle process = platform::OwnHandle(OpenProcess(SYNCHRONIZE, FALSE, id));
  return !process || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
#else
  std::string stat = core::testing::ReadText("/proc/" + std::to_string(id) + "/stat");
  size_t paren = stat.rfind(')');
  return stat.empty() ||
         (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
#endif
}

}  // namespace vls::testing
