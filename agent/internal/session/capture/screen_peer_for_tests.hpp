// The screen peer of tests/peers/screen_peer.py on a test's X server: it paints colours, sets
// named cursors and moves the pointer, each command answered once the server carried it out.
// Header-only, Linux only, for the capture tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/internal/platform/host_program_for_tests.hpp"

extern char** environ;

namespace vls::session {

class ScreenPeerForTests {
 public:
  explicit ScreenPeerForTests(const std::string& display) {
    const std::filesystem::path script = platform::SourceDirForTests(std::filesystem::path(__FILE__)
                                                                         .parent_path()
                                                                         .parent_path()
                                                                         .parent_path()
                                                                         .parent_path()) /
                                         "tests" / "peers" / "screen_peer.py";
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"/usr/bin/python3", script.string()};
    std::vector<std::string> env = {"DISPLAY=" + display};
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    started_ = pid_ > 0 && ReadLine() == "ok";
  }
  ~ScreenPeerForTests() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScreenPeerForTests(const ScreenPeerForTests&) = delete;
  ScreenPeerForTests& operator=(const ScreenPeerForTests&) = delete;

  // Whether the peer runs and its window is shown.
  bool Started() const { return started_; }
  // "ok" once done, else the peer's "error ..." line (or "" when it went away).
  std::string Do(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine();
  }

 private:
  std::string ReadLine() {
    // A safety net against a broken peer: 30 s of real time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      const size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffered_.append(chunk, static_cast<size_t>(n));
    }
    return "";
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool started_ = false;
  std::string buffered_;
};

}  // namespace vls::session
