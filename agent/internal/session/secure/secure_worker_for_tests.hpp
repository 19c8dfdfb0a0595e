// The machine of a secure worker under two X servers of the caller's own, for tests and
// benchmarks: console session 1 of user alice, whose Default desktop is one server and whose
// Winlogon desktop is the other (admitting the holders of its cookie only), and the calling
// process recorded as the worker the service starts: LocalSystem in session 1.
#pragma once
#ifndef _WIN32
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/result.hpp"

namespace vls::session {

// Writes the session table of platform root `root`: session 1, active on the console, its
// desktops on `user` and `winlogon`.
inline void WriteConsoleSessionForTests(const std::filesystem::path& root,
                                        const platform::XvfbForTests& user,
                                        const platform::XvfbForTests& winlogon) {
  platform::WriteFileForTests(
      root / "sessions" / "table.json",
      R"({"console_session": 1, "sessions": [{"id": 1, "user": "alice", "domain": "PC-01",)"
      R"( "state": "active", "sid": "S-1-5-21-1-2-3-1001", "uid": 61001, "gid": 61001,)"
      R"( "logon_id": 4242, "profile": "/home/alice", "display": ")" +
          user.Display() + R"(", "winlogon_display": ")" + winlogon.Display() +
          R"(", "winlogon_xauthority": ")" + winlogon.AuthorityFile().string() + R"("}]})");
}

// Records this process as the worker the service starts: LocalSystem in session 1.
inline base::Error RecordAsWorkerForTests(const std::filesystem::path& root) {
  platform::SessionUser system{.session_id = 1,
                               .name = "SYSTEM",
                               .domain = "NT AUTHORITY",
                               .sid = "S-1-5-18",
                               .uid = 0,
                               .gid = 0,
                               .logon_id = 999,
                               .display = "",
                               .profile = "/root"};
  return platform::LinuxToken(root, system, 1, 1)
      .RecordProcess(static_cast<std::uint32_t>(::getpid()));
}

// The Linux system of a worker started on the Winlogon desktop.
inline platform::System WorkerSystemForTests(const std::filesystem::path& root) {
  auto env = std::make_shared<platform::FakeEnvironment>();
  env->Set("VLS_DESKTOP", "WinSta0\\Winlogon");
  return platform::NewLinuxSystem(root, env);
}

}  // namespace vls::session
#endif
