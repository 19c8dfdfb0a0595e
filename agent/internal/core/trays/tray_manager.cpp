/*
 * Keeps a tray running in each eligible session and restarts the ones that end. run calls ensure,
 * then sleeps until a tick, a kick or an exit. ensure starts a tray where procs_ has none and
 * next_ imposes no delay, and gives it to a serve task. A session number received on exited_ goes
 * to onExit, which frees the entry and sets the next start time. startTrays puts the loop on its
 * own thread and returns the function that waits for its end.
 */
#include "agent/internal/core/trays/tray_manager.hpp"

#include <algorithm>
#include <thread>

#include "agent/internal/helpdesk/help_shortcuts.hpp"

namespace vls::core {

namespace {

constexpr base::Duration kAfterLongRun = std::chrono::seconds(5);
constexpr base::Duration kFirstRetry = std::chrono::seconds(30);
constexpr base::Duration kLongestRetry = std::chrono::minutes(30);
constexpr int kMaxDoublings = 6;

enum class wake { kTick, kKick, kExited };

}  // namespace

base::Duration relaunchDelay(int fails) {
  if (fails <= 0) return kAfterLongRun;
  // Capping the exponent keeps the shift small however long the failures go on. One failure gives
  // 30 s, two 60 s, six 16 min; seven would give 32 min and are cut to 30.
  const int doublings = std::min(fails - 1, kMaxDoublings);
  return std::min<base::Duration>(kFirstRetry * (int64_t{1} << doublings), kLongestRetry);
}

void trayManager::run(const base::Context& ctx) {
  base::Timer ticker = clock().NewTimer(kTrayCheckEvery);
  // Stands in when no kick was supplied, so that Select has a valid source which nothing here ever
  // raises.
  base::WakeSignal never;
  base::WakeSignal& kick = d_.kick ? *d_.kick : never;
  for (;;) {
    // Comes before the first wait, so trays start at once and not after a full tick.
    ensure(ctx);
    base::Result<wake> woke = base::Select<wake>(
        ctx, {{wake::kTick, &ticker}, {wake::kKick, &kick}, {wake::kExited, &exited_}});
    if (!woke) break;
    switch (*woke) {
      case wake::kTick:
        ticker.Reset(kTrayCheckEvery);
        break;
      case wake::kKick:
        kick.TryTake();
        break;
      case wake::kExited:
        if (std::optional<uint32_t> session = exited_.TryReceive()) onExit(*session);
        break;
    }
  }
  // The serve tasks use this manager through a captured this, so they must end before run returns
  // and the manager can go away.
  wg_.Wait();
  ticker.Stop();
}

void trayManager::ensure(const base::Context& ctx) {
  for (uint32_t session : sessions()) {
    if (ctx.Err()) return;  // no launch during the stop
    if (procs_.contains(session)) continue;
    const base::Duration now = clock().Monotonic();
    if (auto at = next_.find(session); at != next_.end() && now < at->second) continue;
    base::Result<trayLaunch> launched = launch(session);
    if (!launched) {
      // A failed launch waits a fixed time and leaves fails_ alone; only trays that did start and
      // then ended count towards the growing delay.
      next_[session] = now + kTrayLaunchRetry;
      continue;
    }
    std::shared_ptr<trayProc> proc = launched->proc;
    // The entry stays until onExit removes it, and that is what stops the next pass from starting
    // a second tray in the session.
    procs_[session] = proc;
    d_.basics.log.Info("icône d'aide lancée",
                       {logging::Uint("session", session), logging::Str("utilisateur", proc->user),
                        logging::Uint("pid", proc->pid)});
    // The pipe moves into the task; std::function needs a copyable callable.
    auto pipe = std::make_shared<std::unique_ptr<session::HelperPipe>>(std::move(launched->pipe));
    wg_.Go("icône d'aide",
           [this, ctx, proc, pipe](const base::Context&) { serve(ctx, proc, std::move(*pipe)); });
  }
}

void trayManager::onExit(uint32_t session) {
  auto found = procs_.find(session);
  if (found == procs_.end()) return;
  const base::Duration now = clock().Monotonic();
  int& fails = fails_[session];
  // A long run clears the count and gives the 5 s delay; a short one adds to it, so a first quick
  // exit gives 1 and 30 s.
  fails = now - found->second->started >= kTrayLongRun ? 0 : fails + 1;
  next_[session] = now + relaunchDelay(fails);
  procs_.erase(found);
}

std::vector<uint32_t> trayManager::sessions() const {
  std::vector<uint32_t> out;
  // A system without sessions or tokens (a test's, a platform that has none) starts no tray.
  if (!d_.system.sessions || !d_.system.tokens) return out;
  if (!d_.basics.machine) {
    // Session 0 has no user desktop: an agent running there (as LocalSystem) starts no tray.
    base::Result<uint32_t> own = d_.system.tokens->ProcessSessionId(d_.servicePid);
    if (own && *own != 0) out.push_back(*own);
    return out;
  }
  base::Result<std::vector<platform::SessionEntry>> listed =
      d_.system.sessions->EnumerateSessions();
  // A failed listing gives no sessions, which only means no new tray on this pass: running ones
  // are not touched.
  if (!listed) return out;
  for (const platform::SessionEntry& entry : *listed) {
    if (entry.id == 0) continue;
    // A disconnected session still has its user signed in, so it keeps its tray.
    if (entry.state == platform::SessionState::kActive ||
        entry.state == platform::SessionState::kDisconnected) {
      out.push_back(entry.id);
    }
  }
  return out;
}

std::function<void()> startTrays(trayDeps deps, const base::Context& ctx) {
  if (deps.basics.machine) {
    base::Result<std::filesystem::path> exe = deps.executablePath();
    if (exe) {
      if (base::Error err = helpdesk::EnsureShortcuts(*deps.system.known_folders, *exe,
                                                      deps.basics.paths.StateDir)) {
        deps.basics.log.Warn("raccourcis « Demander de l'aide »", {logging::Err(err)});
      }
    }
  }
  // deps is moved from here, so the shortcuts above have to be handled first.
  auto manager = std::make_shared<trayManager>(std::move(deps));
  auto task = std::make_shared<std::thread>([manager, ctx] { manager->run(ctx); });
  // ctx must be cancelled before this is called, or the join waits on a loop that does not end. A
  // second call does nothing. It has to be called once before its last copy goes, because
  // destroying a joinable std::thread terminates the process.
  return [task] {
    if (task->joinable()) task->join();
  };
}

}  // namespace vls::core
