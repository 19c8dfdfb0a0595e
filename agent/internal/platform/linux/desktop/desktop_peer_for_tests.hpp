// Another program on the test's X display: tests/peers/x11_desktop_peer.py, which shows a window
// over the whole screen with the input focus, logs the input it gets and owns or reads the
// CLIPBOARD on command. Header-only, for the tests of the desktop facilities (Linux).
//
//   XvfbForTests x;
//   DesktopPeerForTests peer(x.Display());
//   ASSERT_TRUE(peer.Ready());
//   ... inject input ...
//   ASSERT_TRUE(peer.WaitFor([](auto& events) { return events.size() >= 2; }));
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

extern char** environ;

namespace vls::platform {

class DesktopPeerForTests {
 public:
  explicit DesktopPeerForTests(const std::string& display) {
    // The source tree: $VLS_SOURCE_DIR (set by CTest), else the one holding this file.
    const char* source_dir = std::getenv("VLS_SOURCE_DIR");
    const std::filesystem::path source =
        source_dir && *source_dir
            ? std::filesystem::path(source_dir)
            : std::filesystem::path(__FILE__).parent_path() / "../../../../..";
    const std::string script = (source / "tests" / "peers" / "x11_desktop_peer.py").string();
    log_ = dir_.path() / "peer.log";
    const std::string err = (dir_.path() / "peer.err").string();
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"/usr/bin/python3", script, log_.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    commands_ = in[1];
    ready_ = WaitFor([](const std::vector<boost::json::object>& events) {
      return !events.empty() && events[0].at("ev").as_string() == "ready";
    });
    if (ready_) {
      const boost::json::object first = Events()[0];
      window_ = static_cast<uint32_t>(first.at("window").to_number<int64_t>());
      peer_pid_ = static_cast<uint32_t>(first.at("pid").to_number<int64_t>());
    }
  }
  ~DesktopPeerForTests() {
    if (commands_ >= 0) ::close(commands_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  DesktopPeerForTests(const DesktopPeerForTests&) = delete;
  DesktopPeerForTests& operator=(const DesktopPeerForTests&) = delete;

  bool Ready() const { return ready_; }
  uint32_t Window() const { return window_; }
  uint32_t Pid() const { return peer_pid_; }

  // Sends one command line ("own <JSON text>", "own-silent", "read").
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(commands_, text.data(), text.size());
  }

  // Everything logged so far, the "ready" record first.
  std::vector<boost::json::object> Events() const {
    std::ifstream in(log_);
    std::vector<boost::json::object> events;
    std::string line;
    while (std::getline(in, line)) {
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(line, ec);
      if (!ec && v.is_object()) events.push_back(v.as_object());
    }
    return events;
  }
  // The logged records of kind `ev`.
  std::vector<boost::json::object> Events(std::string_view ev) const {
    std::vector<boost::json::object> kept;
    for (boost::json::object& e : Events()) {
      if (e.at("ev").as_string() == ev) kept.push_back(std::move(e));
    }
    return kept;
  }

  bool WaitFor(const std::function<bool(const std::vector<boost::json::object>&)>& ready) const {
    return base::testing::Eventually([&] { return ready(Events()); },
                                     base::testing::kAcrossProcesses);
  }
  // Waits until `n` records of kind `ev` are logged.
  bool WaitForCount(std::string_view ev, size_t n) const {
    return base::testing::Eventually([&] { return Events(ev).size() >= n; },
                                     base::testing::kAcrossProcesses);
  }

 private:
  TempDirForTests dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int commands_ = -1;
  bool ready_ = false;
  uint32_t window_ = 0;
  uint32_t peer_pid_ = 0;
};

}  // namespace vls::platform
