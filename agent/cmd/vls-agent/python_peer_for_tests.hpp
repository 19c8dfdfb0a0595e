// A test peer of tests/peers written in Python, as a child of an end-to-end test: its commands
// go to its standard input one a line, and it writes what it sees as JSON lines to a log file
// that the test reads back. Header-only, Linux only, for this folder's tests.
//
//   PythonPeerForTests host("tray_host.py", {}, dir);
//   ASSERT_TRUE(host.WaitFor([](const auto& events) { return !events.empty(); }));
//   host.Send("click 1");
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

extern char** environ;

namespace vls::testing {

class PythonPeerForTests {
 public:
  using Events = std::vector<boost::json::object>;

  // Starts tests/peers/<script> with `args` and then its log file (a new file in `dir`); it
  // inherits the test's environment (DISPLAY among it).
  PythonPeerForTests(const std::string& script, std::vector<std::string> args,
                     const std::filesystem::path& dir) {
    const std::string name = std::filesystem::path(script).stem().string();
    for (int n = 1; log_.empty() || std::filesystem::exists(log_); ++n) {
      log_ = dir / (name + "-" + std::to_string(n) + ".jsonl");
      err_ = dir / (name + "-" + std::to_string(n) + ".err");
    }
    std::ofstream(log_).flush();
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        (core::testing::SourceDirForE2E() / "tests" / "peers" / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(log_.string());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    commands_ = in[1];
  }
  ~PythonPeerForTests() {
    if (commands_ >= 0) ::close(commands_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PythonPeerForTests(const PythonPeerForTests&) = delete;
  PythonPeerForTests& operator=(const PythonPeerForTests&) = delete;

  // Ends it at once, as a crash would; the log stays readable.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // One command line.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return commands_ >= 0 &&
           ::write(commands_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  bool Send(const boost::json::object& command) { return Send(boost::json::serialize(command)); }

  // Every whole line of the log so far, in order.
  Events Read() const {
    Events events;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(line, ec);
      if (!ec && v.is_object()) events.push_back(v.as_object());
    }
    return events;
  }

  // Waits until `done` holds for the log (a minute at most, a safety net).
  bool WaitFor(const std::function<bool(const Events&)>& done) const {
    return base::testing::Eventually([&] { return done(Read()); }, base::testing::kAcrossProcesses);
  }
  // The first event named `ev` whose members hold `match` (the empty object when it never
  // comes).
  boost::json::object WaitEvent(const std::string& ev, const boost::json::object& match = {},
                                std::size_t after = 0) const {
    boost::json::object found;
    (void)WaitFor([&](const Events& events) {
      for (std::size_t i = after; i < events.size(); ++i) {
        if (Matches(events[i], ev, match)) {
          found = events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  static bool Matches(const boost::json::object& event, const std::string& ev,
                      const boost::json::object& match) {
    const boost::json::value* name = event.if_contains("ev");
    if (!name || !name->is_string() || name->as_string() != ev) return false;
    for (const auto& [key, value] : match) {
      const boost::json::value* got = event.if_contains(key);
      if (!got || *got != value) return false;
    }
    return true;
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Errors() const { return core::testing::ReadText(err_); }

 private:
  std::filesystem::path log_, err_;
  pid_t pid_ = -1;
  int commands_ = -1;
};

}  // namespace vls::testing
