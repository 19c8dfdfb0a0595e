// A program of the machine the tests run on (a Python test peer, the test gateway), started by a
// test of either build: its standard input from the null device, its output and errors in two
// files, and stopped (SIGTERM, then SIGKILL) and reaped when the object is destroyed.
// Header-only, for the *_test.cpp files of every package.
//
// On Linux the program is a child of the test, which also ends it when the test ends without
// destroying the object (tied_child_for_tests.hpp). A Windows test runs under wine, which starts a
// Linux program but hands it neither standard handles nor a way to stop it: the test listens on
// a loopback port and starts tests/peers/host_relay.py, which starts the program, tells the test
// when it ends and stops it once the test closes the connection (or dies).
//
// Paths handed to the program are the machine's own ("host paths"): HostPathForTests gives the
// one of a path of this build, PathOfHostPathForTests the way back; both are identities on Linux.
#pragma once

#ifdef _WIN32
// Asio brings winsock2.h, which must come before windows.h.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <istream>
//
#include <windows.h>

#include "agent/internal/platform/command_line.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/internal/platform/linux/tied_child_for_tests.hpp"
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace vls::platform {

#ifdef _WIN32
namespace host_program_detail {

// wine's own conversions between its drive letters and the machine's folders; nullptr outside
// wine. The unix name is allocated by wine's heap, the DOS one too.
inline std::string ToHost(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return path.string();
  char* unix_name = convert(path.wstring().c_str());
  if (!unix_name) return path.string();
  std::string result = unix_name;
  HeapFree(GetProcessHeap(), 0, unix_name);
  return result;
}

inline std::filesystem::path FromHost(const std::string& host_path) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  auto convert = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!convert) return host_path;
  wchar_t* dos_name = convert(host_path.c_str());
  if (!dos_name) return host_path;
  std::filesystem::path result = dos_name;
  HeapFree(GetProcessHeap(), 0, dos_name);
  return result;
}

}  // namespace host_program_detail

inline std::string HostPathForTests(const std::filesystem::path& path) {
  return host_program_detail::ToHost(std::filesystem::absolute(path));
}
inline std::filesystem::path PathOfHostPathForTests(const std::string& host_path) {
  return host_program_detail::FromHost(host_path);
}
#else
inline std::string HostPathForTests(const std::filesystem::path& path) { return path.string(); }
inline std::filesystem::path PathOfHostPathForTests(const std::string& host_path) {
  return host_path;
}
#endif

// The source tree: $VLS_SOURCE_DIR (set by CTest, a host path), else `fallback`.
inline std::filesystem::path SourceDirForTests(const std::filesystem::path& fallback) {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) {
    return PathOfHostPathForTests(dir);
  }
  return fallback;
}

class HostProgramForTests {
 public:
  // Starts `argv` (argv[0] a host path, the other arguments as the program reads them) with
  // `env` ("NAME=VALUE") added to the test's environment. Started() tells whether it runs.
  HostProgramForTests(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& out, const std::filesystem::path& err) {
    Start(argv, env, out, err);
  }
  ~HostProgramForTests() { Stop(); }
  HostProgramForTests(const HostProgramForTests&) = delete;
  HostProgramForTests& operator=(const HostProgramForTests&) = delete;

  bool Started() const { return started_; }

  // Whether the program has ended by itself; never waits.
  bool Exited() {
    if (!started_) return true;
    if (exited_) return true;
#ifdef _WIN32
    boost::system::error_code ec;
    while (socket_.available(ec) > 0 && !ec) {
      std::string line = ReadLine(std::chrono::seconds(1));
      if (line.rfind("exited", 0) == 0 || line.empty()) exited_ = true;
    }
    if (ec) exited_ = true;
#else
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = reaped_ = true;
#endif
    return exited_;
  }

 private:
#ifdef _WIN32
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& out, const std::filesystem::path& err) {
    namespace ip = boost::asio::ip;
    boost::system::error_code ec;
    ip::tcp::acceptor acceptor(io_);
    acceptor.open(ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({ip::address_v4::loopback(), 0}, ec);
    if (!ec) acceptor.listen(1, ec);
    if (ec) return;

    const std::filesystem::path source = SourceDirForTests({});
    std::vector<std::string> args = {PathOfHostPathForTests("/usr/bin/python3").string(),
                                     HostPathForTests(source / "tests" / "peers" / "host_relay.py"),
                                     std::to_string(acceptor.local_endpoint().port()),
                                     HostPathForTests(out), HostPathForTests(err)};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    base::Result<std::string> line = BuildCommandLine(args);
    if (!line) return;
    std::wstring command = Wide(*line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // A safety net against a relay that never comes: 30 s of real time.
    bool accepted = false;
    acceptor.async_accept(socket_, [&](boost::system::error_code e) { accepted = !e; });
    io_.run_for(std::chrono::seconds(30));
    io_.restart();
    if (!accepted) return;
    started_ = ReadLine(std::chrono::seconds(30)).rfind("started", 0) == 0;
  }

  void Stop() {
    if (!socket_.is_open()) return;
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    // The relay answers once the program is gone: at most 5 s after SIGTERM, then SIGKILL.
    for (int i = 0; i < 3 && socket_.is_open(); ++i) {
      std::string line = ReadLine(std::chrono::seconds(15));
      if (line.empty() || line.rfind("stopped", 0) == 0) break;
    }
    socket_.close(ec);
  }

  // The next line from the relay, "" at its end or after `limit`.
  std::string ReadLine(std::chrono::seconds limit) {
    std::string line;
    bool done = false;
    boost::asio::async_read_until(socket_, buffer_, '\n',
                                  [&](boost::system::error_code e, std::size_t) {
                                    done = true;
                                    if (e) return;
                                    std::istream in(&buffer_);
                                    std::getline(in, line);
                                  });
    io_.run_for(limit);
    io_.restart();
    if (!done) {
      boost::system::error_code ec;
      socket_.cancel(ec);
      io_.run();
      io_.restart();
    }
    return line;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::asio::streambuf buffer_;
#else
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> args = TiedToCallerForTests(argv);
    std::vector<char*> raw_args;
    for (std::string& a : args) raw_args.push_back(a.data());
    raw_args.push_back(nullptr);
    // The test's environment, with the assignments of `env` in place of its own.
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) {
      const std::string_view name = std::string_view(*e).substr(0, std::string_view(*e).find('='));
      bool replaced = false;
      for (const std::string& assignment : env) {
        replaced = replaced || assignment.compare(0, name.size() + 1, std::string(name) + "=") == 0;
      }
      if (!replaced) environment.emplace_back(*e);
    }
    std::vector<char*> raw_env;
    for (std::string& e : environment) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    started_ =
        ::posix_spawn(&pid_, raw_args[0], &actions, nullptr, raw_args.data(), raw_env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }

  void Stop() {
    if (!started_ || reaped_) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
#endif
  bool started_ = false;
  bool exited_ = false;
};

}  // namespace vls::platform
