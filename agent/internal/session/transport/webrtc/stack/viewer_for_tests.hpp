// For the stack's tests: the aiortc viewer of tests/peers/webrtc, run inside the viewer's network
// namespace (netns_pair_for_tests.hpp), spoken to in JSON lines. Header-only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/session/transport/webrtc/stack/netns_pair_for_tests.hpp"

namespace vls::session::webrtc {

// The viewer process: its stdout lines parsed as JSON, its stdin fed JSON lines.
class ViewerPeer {
 public:
  // In the viewer's namespace of `ns`.
  ViewerPeer(const NetnsPair& ns, const std::vector<std::string>& args)
      : ViewerPeer(std::vector<std::string>{"ip", "netns", "exec", ns.name()}, args) {}
  // In this process's own namespace, on this host (for the benchmarks).
  explicit ViewerPeer(const std::vector<std::string>& args)
      : ViewerPeer(std::vector<std::string>{}, args) {}

 private:
  ViewerPeer(std::vector<std::string> argv, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::string script = std::string(std::getenv("VLS_SOURCE_DIR") ? std::getenv("VLS_SOURCE_DIR")
                                                                   : VLS_SOURCE_DIR_FALLBACK) +
                         "/tests/peers/webrtc/viewer.py";
    argv.insert(argv.end(), {"/usr/bin/python3", script});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { Read(); });
  }

 public:
  ~ViewerPeer() {
    Send(boost::json::object{{"quit", true}});
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // A safety net only: a viewer that does not quit is killed.
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) close(stdout_);
  }

  void Send(const boost::json::object& message) {
    std::lock_guard lock(write_mu_);
    if (stdin_ < 0) return;
    std::string line = boost::json::serialize(message) + "\n";
    (void)!write(stdin_, line.data(), line.size());
  }

  // Waits for the first message not yet taken that `match` accepts, and takes it (and the ones
  // before it are kept). A safety net of 90 s returns an empty object.
  boost::json::object Take(const std::function<bool(const boost::json::object&)>& match) {
    std::unique_lock lock(mu_);
    boost::json::object found;
    cv_.wait_for(lock, std::chrono::seconds(90), [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (match(*it)) {
          found = std::move(*it);
          lines_.erase(it);
          return true;
        }
      }
      return eof_;
    });
    return found;
  }
  boost::json::object TakeKey(const std::string& key) {
    return Take([&](const boost::json::object& o) { return o.contains(key); });
  }
  // Every message taken so far and still queued that `match` accepts, without waiting.
  std::vector<boost::json::object> Queued(
      const std::function<bool(const boost::json::object&)>& match) {
    std::lock_guard lock(mu_);
    std::vector<boost::json::object> out;
    for (auto& o : lines_) {
      if (match(o)) out.push_back(o);
    }
    return out;
  }

 private:
  void Read() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        boost::system::error_code ec;
        auto v = boost::json::parse(line, ec);
        if (ec || !v.is_object()) continue;
        std::lock_guard lock(mu_);
        lines_.push_back(v.as_object());
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<boost::json::object> lines_;
  bool eof_ = false;
};

}  // namespace vls::session::webrtc
