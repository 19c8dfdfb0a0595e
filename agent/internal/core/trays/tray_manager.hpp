// The tray manager: one tray process per Windows user session, started as that session's user,
// talking with the service's help-desk broker over a private pipe of tray-link frames.
//
// The manager's task lists the sessions that need a tray (in service mode the active and
// disconnected user sessions; in the run mode the agent's own session), starts the missing
// trays, serves each tray in a task of its own, relaunches trays that end after a delay that
// grows with their short runs, and at the end closes every pipe and waits for every tray (3 s,
// then terminated and up to 5 s more).
//
// Threads: `procs_`, `next_` and `fails_` belong to the manager's task alone; the serving tasks
// reach it only through `exited_`. Timers, waits and "now" go through the Agent's clock; the 5 s
// write deadline of a tray's pipe is on the system's steady clock, which the pipes use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"

namespace vls::core {

inline constexpr base::Duration kTrayCheckEvery = std::chrono::seconds(30);
inline constexpr base::Duration kTrayLaunchRetry = std::chrono::seconds(30);
inline constexpr base::Duration kTrayAcceptWithin = std::chrono::seconds(20);
inline constexpr base::Duration kTrayWriteWithin = std::chrono::seconds(5);
inline constexpr base::Duration kTrayEndGrace = std::chrono::seconds(3);
inline constexpr base::Duration kTrayKilledGrace = std::chrono::seconds(5);
// A tray that ran this long was no short run.
inline constexpr base::Duration kTrayLongRun = std::chrono::seconds(120);
inline constexpr size_t kTrayExitedQueue = 8;

// The delay before the next launch in a session whose tray had `fails` short runs in a row:
// 5 s after a long run, else 30 s, 1 min, 2 min, ... doubling up to 30 min.
base::Duration relaunchDelay(int fails);

// One running tray.
struct trayProc {
  uint32_t session = 0;
  uint32_t pid = 0;
  std::string user;           // domain\user of the session's user (accountName)
  base::Duration started{0};  // the clock's monotonic reading at the launch
  // Waits up to the duration for the process to end; true once it has.
  std::function<bool(base::Duration)> wait;
  // Ends the process at once (exit code 1).
  std::function<void()> kill;
};

// A launched tray and the pipe it is to connect to.
struct trayLaunch {
  std::shared_ptr<trayProc> proc;
  std::unique_ptr<session::HelperPipe> pipe;
};

// What the manager uses of the service. Everything outlives the manager.
struct trayDeps {
  AgentBasics basics;  // the mode (`machine`), the log, the clock, the state directory
  platform::System system;
  helpDesk* help = nullptr;
  // The reboot prompt's `choose` (user, notice id, minutes of postponement; 0: now).
  std::function<void(const std::string& user, const std::string& id, int later)> choose;
  // Raised at every session change (the Agent's trayKick); null: none.
  base::WakeSignal* kick = nullptr;
  // The running executable, which is the tray program.
  std::function<base::Result<std::filesystem::path>()> executablePath;
  // This process's id, which each tray checks on its pipe.
  uint32_t servicePid = 0;
};

class trayManager {
 public:
  explicit trayManager(trayDeps deps) : d_(std::move(deps)) {}
  trayManager(const trayManager&) = delete;
  trayManager& operator=(const trayManager&) = delete;

  // The loop; returns once `ctx` has ended and every serving task has ended.
  void run(const base::Context& ctx);

  // Starts the trays missing from the listed sessions.
  void ensure(const base::Context& ctx);
  // A tray's serving task has ended: sets the session's next launch time.
  void onExit(uint32_t session);
  // The sessions that need a tray, in the listed order.
  std::vector<uint32_t> sessions() const;
  base::Result<trayLaunch> launch(uint32_t session) const;
  base::Result<trayLaunch> launchDev(uint32_t session, const std::filesystem::path& exe) const;
  // Serves one tray until its link ends, then reports its session on `exited_`.
  void serve(const base::Context& ctx, std::shared_ptr<trayProc> proc,
             std::unique_ptr<session::HelperPipe> pipe);
  // domain\user of `sid`, or the SID's text when the lookup fails.
  std::string accountName(const std::string& sid) const;

 private:
  const base::Clock& clock() const { return *d_.basics.clock; }
  // A trayProc for a started process.
  std::shared_ptr<trayProc> procOf(uint32_t session, std::string user,
                                   std::shared_ptr<platform::Process> process) const;
  // Hands a frame of the tray of subscription `id` to the broker or the reboot prompt; the
  // user is always the one found at the launch.
  void route(int id, const std::string& user, const helpdesk::Frame& frame);

  trayDeps d_;
  std::map<uint32_t, std::shared_ptr<trayProc>> procs_;
  std::map<uint32_t, base::Duration> next_;  // monotonic readings
  std::map<uint32_t, int> fails_;
  base::Queue<uint32_t> exited_{kTrayExitedQueue};
  base::TaskGroup wg_;  // the serving tasks; each is given the manager's context
};

// Writes the help shortcuts in service mode, starts the manager's task with `ctx`, and returns
// the function that waits for that task to end (call it after ending `ctx`).
std::function<void()> startTrays(trayDeps deps, const base::Context& ctx);

}  // namespace vls::core
