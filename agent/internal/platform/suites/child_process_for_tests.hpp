// A test binary that is also the child program of its own process tests.
//
// A test starts this binary (OwnExecutableForTests) with the command line ChildCommandLine
// makes, `child --vls-child <mode> <arguments...>`, and the copy does what the mode says and
// exits, before main and GoogleTest run, so that its output holds nothing but the mode's own:
//   exit CODE        ends with CODE (decimal, or hexadecimal after 0x), any 32-bit value; on
//                    Linux it also writes CODE to the descriptor named by VLS_EXIT_CODE_FD, as
//                    the stand-ins of Windows programs do
//   out-err          writes "out\n" to standard output, "err\n" to standard error, then
//                    "no newline" to standard output
//   args             writes each argument after the mode as "[argument]", split from its raw
//                    command line by the system's rules (CommandLineToArgvW on Windows)
//   cwd-env NAME...  writes its working directory, then each variable's value or "unset", one
//                    a line
//   stdin            reads standard input to its end, then writes "done\n"
//   sleep            sleeps a minute, then ends with 0
//   ready            writes "ready\n", then sleeps as `sleep` does
//   tree             starts a `sleep` copy of itself that shares its standard output and error,
//                    writes that copy's process id and "\n", waits for it and ends with 0
//   detach           starts such a `sleep` copy, writes "started\n" and ends with 0 at once
// On Windows only:
//   command-line     writes its raw command line (GetCommandLineW) in UTF-8
//   traits           writes "window <wShowWindow>" (or "window default" without
//                    STARTF_USESHOWWINDOW) and "priority 0x<its priority class>", one a line
// An unknown mode ends with 2 after a line on standard error.
//
// Writes go straight to the standard handles (no C runtime buffering, no text mode), so the
// bytes a test reads are the bytes written here.
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "agent/internal/platform/windows/wide.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/internal/platform/command_line.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace vls::platform {

inline constexpr std::string_view kChildFlag = "--vls-child";

// The test binary itself.
inline std::filesystem::path OwnExecutableForTests() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    path.resize(path.size() * 2);
  }
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// The command line that runs `mode` with `args` in a copy of this binary.
inline std::string ChildCommandLine(std::string_view mode,
                                    const std::vector<std::string>& args = {}) {
  std::string line = "child " + std::string(kChildFlag) + " " + std::string(mode);
  for (const std::string& arg : args) line += " " + EscapeArg(arg);
  return line;
}

namespace child_for_tests {

constexpr std::chrono::seconds kSleep{60};

// The arguments of this process, the program name first.
inline std::vector<std::string> OwnArguments() {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
#else
  // No iostreams here: this runs before the program's static objects are all made.
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(fd);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
#endif
  return args;
}

// Writes to standard output (1) or standard error (2).
inline void Write(int stream, std::string_view text) {
#ifdef _WIN32
  HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    text.remove_prefix(written);
  }
#else
  while (!text.empty()) {
    ssize_t written = ::write(stream, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
#endif
}

[[noreturn]] inline void Exit(uint32_t code) {
#ifdef _WIN32
  ExitProcess(code);
#else
  if (const char* fd = std::getenv("VLS_EXIT_CODE_FD")) {
    const std::string text = std::to_string(code);
    if (::write(std::atoi(fd), text.data(), text.size()) < 0) ::_exit(125);
  }
  ::_exit(static_cast<int>(code & 0xFF));
#endif
}

inline void ReadInputToItsEnd() {
  char buffer[4096];
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD n = 0;
  while (ReadFile(input, buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
#else
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
#endif
}

inline std::string WorkingDirectory() {
#ifdef _WIN32
  std::wstring path(GetCurrentDirectoryW(0, nullptr), L'\0');
  path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
  return Narrow(path);
#else
  char path[4096];
  return ::getcwd(path, sizeof path) ? path : "";
#endif
}

inline std::string Variable(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide_name = Wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "unset";
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return Narrow(value);
#else
  const char* value = std::getenv(name.c_str());
  return value ? value : "unset";
#endif
}

// A `sleep` copy of this binary, started by StartSleeper; its id is 0 when it could not be
// started.
struct Sleeper {
  uint32_t id = 0;
#ifdef _WIN32
  HANDLE process = nullptr;
  void Wait() const { WaitForSingleObject(process, INFINITE); }
#else
  void Wait() const {
    int status = 0;
    ::waitpid(static_cast<pid_t>(id), &status, 0);
  }
#endif
};

// Starts a `sleep` copy that shares this process's standard output and error.
inline Sleeper StartSleeper() {
  Sleeper sleeper;
#ifdef _WIN32
  // Handles received as standard handles are passed on only when inheritable: this copy is.
  HANDLE output = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                       &output, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return sleeper;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring line = Wide(ChildCommandLine("sleep"));
  const std::wstring program = OwnExecutableForTests().native();
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    sleeper.id = info.dwProcessId;
    sleeper.process = info.hProcess;
  }
  CloseHandle(output);
#else
  const std::string program = OwnExecutableForTests().string();
  std::string name = "child", flag(kChildFlag), mode = "sleep";
  char* argv[] = {name.data(), flag.data(), mode.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
    sleeper.id = static_cast<uint32_t>(pid);
  }
#endif
  return sleeper;
}

inline uint32_t RunMode(std::string_view mode, const std::vector<std::string>& args) {
  if (mode == "exit" && args.size() == 1) {
    return static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 0));
  }
  if (mode == "out-err") {
    Write(1, "out\n");
    Write(2, "err\n");
    Write(1, "no newline");
    return 0;
  }
  if (mode == "args") {
    for (const std::string& arg : args) Write(1, "[" + arg + "]");
    return 0;
  }
  if (mode == "cwd-env") {
    Write(1, WorkingDirectory() + "\n");
    for (const std::string& name : args) Write(1, Variable(name) + "\n");
    return 0;
  }
  if (mode == "stdin") {
    ReadInputToItsEnd();
    Write(1, "done\n");
    return 0;
  }
  if (mode == "ready") Write(1, "ready\n");
  if (mode == "sleep" || mode == "ready") {
    std::this_thread::sleep_for(kSleep);
    return 0;
  }
  if (mode == "tree" || mode == "detach") {
    const Sleeper sleeper = StartSleeper();
    if (sleeper.id == 0) return 3;
    Write(1, mode == "tree" ? std::to_string(sleeper.id) + "\n" : "started\n");
    if (mode == "tree") sleeper.Wait();
    return 0;
  }
#ifdef _WIN32
  if (mode == "command-line") {
    Write(1, Narrow(GetCommandLineW()));
    return 0;
  }
  if (mode == "traits") {
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    Write(1, "window " +
                 ((startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow)
                                                           : std::string("default")) +
                 "\n");
    char priority[32];
    std::snprintf(priority, sizeof priority, "priority 0x%lX\n",
                  static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
    Write(1, priority);
    return 0;
  }
#endif
  Write(2, "unknown child mode\n");
  return 2;
}

// Runs the mode and exits when this process was started as a child; false otherwise.
inline bool RunWhenAsked() {
  const std::vector<std::string> args = OwnArguments();
  if (args.size() < 3 || args[1] != kChildFlag) return false;
#ifndef _WIN32
  // The Linux backend's exit-code descriptor is this process's own: the copies it starts must
  // not write into it.
  if (const char* fd = std::getenv("VLS_EXIT_CODE_FD")) ::fcntl(std::atoi(fd), F_SETFD, FD_CLOEXEC);
#endif
  Exit(RunMode(args[2], std::vector<std::string>(args.begin() + 3, args.end())));
}

// Made once per program, whichever test files include this header, before main.
[[maybe_unused]] inline const bool kRanAsChild = RunWhenAsked();

}  // namespace child_for_tests
}  // namespace vls::platform
