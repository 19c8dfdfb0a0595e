// The interpreters the agent runs scripts with (cmd.exe, powershell.exe), installed under a
// temporary SystemRoot, for the tests of this package that run scripts. Header-only.
//
// On Linux they are the stand-ins of tests/stand_ins (see its README.md): POSIX sh programs that
// check the command line and the file's header byte for byte, then run the body as sh.
//
// On Windows cmd.exe is the system's own, copied there, so scripts are cmd scripts and run as
// Windows runs them. Windows PowerShell has no counterpart under wine: a copy of the test binary
// named powershell.exe stands in. It makes the checks of the sh stand-in, with the same exit
// codes (90 command line, 91 no file, 92 header or line endings, 93 working folder), then runs
// the body after the header as a cmd script, through the cmd.exe beside it, and ends with its
// code.
//
// The tests' scripts are therefore written in both languages (scriptFor), and their output ends
// its lines as the interpreter does (outputLines).
#pragma once

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vls::core {

// The source tree: VLS_SOURCE_DIR (set by CTest), else the folder the build was configured
// from.
inline std::filesystem::path sourceDirForTests() {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) return dir;
#ifdef VLS_SOURCE_DIR_DEFAULT
  return VLS_SOURCE_DIR_DEFAULT;
#else
  return ".";
#endif
}

// The script for this system's interpreters: `sh` on Linux, `cmd` on Windows.
inline std::string scriptFor([[maybe_unused]] std::string_view sh,
                             [[maybe_unused]] std::string_view cmd) {
#ifdef _WIN32
  return std::string(cmd);
#else
  return std::string(sh);
#endif
}

// `text` with its LF line ends as the interpreters write them: CR LF on Windows.
inline std::string outputLines(std::string_view text) {
#ifdef _WIN32
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
#else
  return std::string(text);
#endif
}

#ifdef _WIN32
namespace powershell_stand_in {

namespace fs = std::filesystem;
using platform::Narrow;
using platform::Wide;

[[noreturn]] inline void Fail(const std::string& text, UINT code) {
  const std::string line = "powershell.exe (stand-in): " + text + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  ExitProcess(code);
}

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The body after one of the agent's two headers, or the failure.
inline std::string BodyOf(const std::string& content) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string lines =
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
      "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
      "$ProgressPreference = 'SilentlyContinue'\r\n";
  const std::string script_header = bom + lines;
  const std::string agent_header = bom + "$ErrorActionPreference = 'Stop'\r\n" + lines;
  if (content.starts_with(script_header)) {
    // A technician's script ends with the CR LF the agent adds.
    if (!content.ends_with("\r\n")) Fail("no final CR LF", 92);
    return content.substr(script_header.size());
  }
  if (content.starts_with(agent_header)) return content.substr(agent_header.size());
  Fail("unexpected header", 92);
}

// Runs `body` as a cmd script in the working folder and returns cmd's exit code.
inline uint32_t RunAsCmd(const std::string& body) {
  const fs::path self = platform::OwnExecutableForTests();
  // <SystemRoot>\System32\WindowsPowerShell\v1.0\powershell.exe, beside System32\cmd.exe.
  const fs::path cmd = self.parent_path().parent_path().parent_path() / "cmd.exe";
  const fs::path file =
      self.parent_path() / ("body-" + std::to_string(GetCurrentProcessId()) + ".cmd");
  std::string script = "@echo off\r\n";
  for (char c : body) {
    if (c == '\r') continue;
    if (c == '\n') script.push_back('\r');
    script.push_back(c);
  }
  script += "\r\n";
  std::ofstream(file, std::ios::binary) << script;

  std::wstring line = L"\"" + cmd.wstring() + L"\" /d /s /c \"\"" + file.wstring() + L"\"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    Fail("cannot start " + Narrow(cmd.wstring()), 90);
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  std::error_code ec;
  fs::remove(file, ec);
  return code;
}

inline uint32_t Run() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(Narrow(argv[i]));
  if (argv) LocalFree(argv);
  const std::vector<std::string> switches = {"-NoLogo",          "-NoProfile", "-NonInteractive",
                                             "-ExecutionPolicy", "Bypass",     "-File"};
  if (args.size() != 7 || !std::equal(switches.begin(), switches.end(), args.begin())) {
    std::string all;
    for (const std::string& arg : args) all += (all.empty() ? "" : " ") + arg;
    Fail("unexpected arguments: " + all, 90);
  }
  const fs::path script(Wide(args[6]));
  if (!script.is_absolute() || script.extension() != L".ps1") {
    Fail("not the full path of a .ps1 file: " + args[6], 90);
  }
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) Fail("no script file: " + args[6], 91);
  if (!fs::equivalent(fs::current_path(ec), script.parent_path(), ec)) {
    Fail("not started in the folder of the script: " + Narrow(fs::current_path(ec).wstring()), 93);
  }
  return RunAsCmd(BodyOf(ReadBytes(script)));
}

// Runs the stand-in and exits when this binary was started as powershell.exe.
inline bool RunWhenAsked() {
  if (_wcsicmp(platform::OwnExecutableForTests().filename().c_str(), L"powershell.exe") != 0) {
    return false;
  }
  ExitProcess(Run());
}

// Made once per program, before main.
[[maybe_unused]] inline const bool kRanAsPowerShell = RunWhenAsked();

}  // namespace powershell_stand_in
#endif

// Installs <systemRoot>/System32/cmd.exe and
// <systemRoot>/System32/WindowsPowerShell/v1.0/powershell.exe; false when that fails.
inline bool installInterpreters(const std::filesystem::path& systemRoot) {
  namespace fs = std::filesystem;
  const fs::path system32 = systemRoot / "System32";
  const fs::path powershellDir = system32 / "WindowsPowerShell" / "v1.0";
  std::error_code ec;
  fs::create_directories(powershellDir, ec);
  if (ec) return false;
  const auto options = fs::copy_options::overwrite_existing;
#ifdef _WIN32
  wchar_t systemDir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const fs::path cmd = fs::path(std::wstring(systemDir, length)) / "cmd.exe";
  const fs::path powershell = platform::OwnExecutableForTests();
  // The test binary is large: a link where the file system allows one.
  fs::create_hard_link(powershell, powershellDir / "powershell.exe", ec);
  if (ec && (!fs::copy_file(powershell, powershellDir / "powershell.exe", options, ec) || ec)) {
    return false;
  }
#else
  const fs::path from = sourceDirForTests() / "tests" / "stand_ins";
  const fs::path cmd = from / "cmd.exe";
  if (!fs::copy_file(from / "powershell.exe", powershellDir / "powershell.exe", options, ec) ||
      ec) {
    return false;
  }
  // The Windows Update emulator that the stand-in hands the agent's update scripts to.
  if (!fs::copy_file(from / "windows_update.py", powershellDir / "windows_update.py", options,
                     ec) ||
      ec) {
    return false;
  }
#endif
  if (!fs::copy_file(cmd, system32 / "cmd.exe", options, ec) || ec) return false;
  return true;
}

}  // namespace vls::core
