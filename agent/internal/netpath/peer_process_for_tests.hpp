// Starts a Python test peer of tests/peers as a child process and reads the ports it announces
// ("NAME PORT" lines on its standard output). Header-only, for this package's tests.
//
// The peers are found under $VLS_SOURCE_DIR (set by CTest), else beside this source tree. The
// child is stopped (SIGTERM, then SIGKILL) and reaped when the object is destroyed.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace vls::netpath {

inline std::filesystem::path SourceDirForTests() {
  if (const char* dir = std::getenv("VLS_SOURCE_DIR"); dir && *dir) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

#ifdef _WIN32
class PeerProcess {
 public:
  PeerProcess(const std::string&, const std::vector<std::string>&,
              const std::vector<std::string>&) {}
  int Port(const std::string&) const { return 0; }
};
#else
class PeerProcess {
 public:
  // Runs /usr/bin/python3 tests/peers/<script> <args> and waits (at most 30 s of real time,
  // a safety net against a broken peer) until it has announced every name in `names`.
  PeerProcess(const std::string& script, const std::vector<std::string>& args,
              const std::vector<std::string>& names) {
    std::string path = (SourceDirForTests() / "tests" / "peers" / script).string();
    std::vector<std::string> argv_s = {"/usr/bin/python3", path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string buffer;
    while (pid_ > 0 && ports_.size() < names.size() && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[256];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        size_t sp = line.find(' ');
        if (sp != std::string::npos) ports_[line.substr(0, sp)] = std::atoi(line.c_str() + sp + 1);
      }
    }
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(20000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port announced under `name`, 0 when none was.
  int Port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::map<std::string, int> ports_;
};
#endif

}  // namespace vls::netpath
