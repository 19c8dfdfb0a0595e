// The tray manager's test rig: a Linux platform rooted in a temporary folder with a session
// table (a user in two sessions, another user in a third, a session 0 and a listening one),
// and the tray peer (tests/peers/tray) started as the tray program through a wrapper script,
// with the peers' logs and command files read and written here. Linux only: the peers are
// Python programs talking over the Linux backend's pipe sockets.
//
// As root, the users' trays run under their own uids (61001, 61002), so the folders the peers
// use are opened to them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/platform/host_program_for_tests.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core::testing {

namespace fs = std::filesystem;

inline constexpr char kTableMarieSid[] = "S-1-5-21-7-7-7-1001";
inline constexpr char kTablePaulSid[] = "S-1-5-21-7-7-7-1002";
inline constexpr char kMarie[] = "PC-01\\marie";
inline constexpr char kPaul[] = "PC-01\\paul";

// The text of a JSON value, "" when it is no string.
inline std::string Text(const boost::json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : std::string();
}

// The display of each user session of the table: how a peer's log tells its session.
inline std::string DisplayOf(uint32_t session) { return ":7" + std::to_string(session); }

// What one peer wrote: its events in order.
struct PeerLog {
  int pid = 0;
  std::vector<boost::json::object> events;

  bool has(std::string_view event) const {
    for (const auto& e : events) {
      if (e.at("event").as_string() == event) return true;
    }
    return false;
  }
  std::string str(std::string_view event, std::string_view key) const {
    for (const auto& e : events) {
      if (e.at("event").as_string() == event && e.contains(key) && e.at(key).is_string()) {
        return std::string(e.at(key).as_string());
      }
    }
    return {};
  }
  std::string display() const { return str("start", "display"); }
  // The frames it read of `type`, oldest first.
  std::vector<boost::json::object> frames(std::string_view type) const {
    std::vector<boost::json::object> out;
    for (const auto& e : events) {
      if (e.at("event").as_string() != "frame") continue;
      const boost::json::object& f = e.at("frame").as_object();
      if (f.at("type").as_string() == type) out.push_back(f);
    }
    return out;
  }
  // Whether the process still runs (it may be a zombie of this process's: that is an end too).
  bool alive() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }
};

class TrayRig {
 public:
  TrayRig() {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms(0755));
    fs::create_directories(peers_);
    fs::permissions(peers_, fs::perms(0777));
    WriteSessions(R"([
        {"id": 0, "user": "", "domain": "", "state": "disconnected"},
        )" + UserSession(1, "marie", kTableMarieSid, 61001, "active") +
                  "," + UserSession(2, "marie", kTableMarieSid, 61001, "disconnected") + "," +
                  UserSession(3, "paul", kTablePaulSid, 61002, "active") + R"(,
        {"id": 4, "user": "", "domain": "", "state": "listen"}])");
    system_ = platform::NewSystemForTests(root_);
    for (const char* option : {"", "--exit-at-once", "--ignore-close", "--connect-from-child"}) {
      const std::string name = std::string("tray") + (*option ? option + 1 : "") + ".sh";
      // "tray.sh", "tray-exit-at-once.sh", "tray-ignore-close.sh".
      const fs::path script = dir_.path() / name;
      std::ofstream(script) << "#!/bin/sh\nexec /usr/bin/python3 '" << PeerScript().string()
                            << "' --dir '" << peers_.string() << "' --root '" << root_.string()
                            << "' " << option << " \"$@\"\n";
      fs::permissions(script, fs::perms(0755));
    }
    // A tray that never connects.
    std::ofstream(Tray("-silent")) << "#!/bin/sh\nexec sleep 3600\n";
    fs::permissions(Tray("-silent"), fs::perms(0755));
  }

  static std::string UserSession(uint32_t id, const std::string& user, const std::string& sid,
                                 uint32_t uid, const std::string& state) {
    return R"({"id": )" + std::to_string(id) + R"(, "user": ")" + user +
           R"(", "domain": "PC-01", "state": ")" + state + R"(", "sid": ")" + sid +
           R"(", "uid": )" + std::to_string(uid) + R"(, "gid": )" + std::to_string(uid) +
           R"(, "logon_id": )" + std::to_string(100 + id) + R"(, "display": ")" + DisplayOf(id) +
           R"(", "profile": "/nonexistent"})";
  }
  // Replaces the session list of the table (a JSON array).
  void WriteSessions(const std::string& sessions) {
    const fs::path table = platform::SessionTableFileForTests(root_);
    fs::create_directories(table.parent_path());
    std::ofstream(table.string() + ".tmp")
        << R"({"console_session": 1, "sessions": )" << sessions << "}";
    fs::rename(table.string() + ".tmp", table);
  }

  const platform::System& system() const { return system_; }
  const fs::path& root() const { return root_; }
  // The wrapper that starts a peer: "" a well-behaved tray, "-exit-at-once" one that connects
  // and exits, "-ignore-close" one that outlives the end of its link, "-connect-from-child" one
  // whose child process opens the pipe, "-silent" a program that never connects.
  fs::path Tray(const std::string& option = "") const {
    return dir_.path() / ("tray" + option + ".sh");
  }

  // Every peer started so far, in the order of their pids.
  std::vector<PeerLog> Peers() const {
    std::vector<PeerLog> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(peers_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tray-", 0) != 0) continue;
      PeerLog log;
      log.pid = std::stoi(name.substr(5));
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        boost::system::error_code jec;
        boost::json::value v = boost::json::parse(line, jec);
        if (!jec && v.is_object()) log.events.push_back(v.as_object());
      }
      out.push_back(std::move(log));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
  }
  // The peers of session `session` (by their display), oldest first.
  std::vector<PeerLog> PeersOf(uint32_t session) const {
    std::vector<PeerLog> out;
    for (PeerLog& p : Peers()) {
      if (p.display() == DisplayOf(session)) out.push_back(std::move(p));
    }
    return out;
  }
  // The one running peer of `session` once it has connected.
  std::optional<PeerLog> Connected(uint32_t session) const {
    for (PeerLog& p : PeersOf(session)) {
      if (p.has("connected") && !p.has("exiting") && p.alive()) return p;
    }
    return std::nullopt;
  }
  std::optional<PeerLog> WaitConnected(uint32_t session) const {
    std::optional<PeerLog> found;
    (void)base::testing::Eventually([&] { return (found = Connected(session)).has_value(); },
                                    base::testing::kAcrossProcesses);
    return found;
  }
  // The one running peer of `session` once the manager serves it (it has read "info").
  std::optional<PeerLog> WaitServed(uint32_t session) const {
    std::optional<PeerLog> found = WaitConnected(session);
    if (!found) return found;
    const int pid = found->pid;
    if (!base::testing::Eventually([&] { return !Peer(pid).frames("info").empty(); },
                                   base::testing::kAcrossProcesses)) {
      return std::nullopt;
    }
    return Peer(pid);
  }
  // Everything peer `pid` logged, for failure messages.
  std::string Dump(int pid) const {
    std::string out;
    for (const auto& e : Peer(pid).events) out += boost::json::serialize(e) + "\n";
    return out;
  }
  // Appends a command for peer `pid` (any JSON text: it is written on one line).
  void Command(int pid, const std::string& json) const {
    std::ofstream(peers_ / ("cmd-" + std::to_string(pid) + ".jsonl"), std::ios::app)
        << boost::json::serialize(boost::json::parse(json)) << "\n";
  }
  // The peer `pid` as it is now.
  PeerLog Peer(int pid) const {
    for (PeerLog& p : Peers()) {
      if (p.pid == pid) return p;
    }
    return {};
  }

 private:
  static fs::path PeerScript() {
    return platform::SourceDirForTests(VLS_SOURCE_DIR_DEFAULT) / "tests" / "peers" / "tray" /
           "tray_peer.py";
  }

  platform::TempDirForTests dir_;
  fs::path root_ = dir_.path() / "platform";
  fs::path peers_ = dir_.path() / "trays";
  platform::System system_;
};

}  // namespace vls::core::testing
