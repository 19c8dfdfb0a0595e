// The reboot prompt: restarts the PC on a technician's behalf after a notice shown by the tray of
// every logged-on user, who may restart at once or postpone a limited number of times.
//
// At most one notice is pending for the whole service. A notice goes: pending and shown (start)
// -> hidden after a postponement -> shown again `reminder` before the new deadline -> over
// (restart asked, service stopping, or no tray to show it). Every end of a notice first
// broadcasts a last "reboot" frame with "show" false.
//
// Threads: `run` executes on its caller's task (the command runner for REBOOT, a task of its own
// for the restart after updates) and blocks for the whole notice; `frame` and `choose` are called
// from the tray tasks and never block; `rebootDevice` may be called from any task (the session
// offer handler uses it alone). `mu` guards the pending notice, its visibility and the pick
// queue; frames are broadcast and the restart asked with `mu` released. The hooks (`unit`,
// `reminder`, `send`, `restart`, `tickEvery`) are set before the first `run` and not changed
// afterwards. Every timer and every "now" comes from the Agent's clock; times of day in the texts
// are HH:MM of the machine's local time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/internal/core/commands/reboot_request.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/platform/shutdown.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::core {

// The service stopped while a notice was pending; no restart was asked.
inline const base::Error errRebootStopped = base::New("agent arrêté avant le redémarrage");
// The service's token does not hold the right to restart the machine.
inline const base::Error errNoRebootRight = base::New("droit de redémarrer absent");

// Postponements offered, in minutes, and how many may be used.
inline constexpr int kRebootPostponements[] = {15, 60, 240};
inline constexpr int kRebootPostponementsAllowed = 3;
// The restart delay after a "now" choice or at the deadline.
inline constexpr base::Duration kRebootSoonDelay = std::chrono::seconds(10);
// Defaults of the hooks.
inline constexpr base::Duration kRebootUnit = std::chrono::minutes(1);
inline constexpr base::Duration kRebootReminder = std::chrono::minutes(5);
inline constexpr base::Duration kRebootTickEvery = std::chrono::minutes(30);

// A tray's answer: minutes of postponement (0: restart now) and the Windows user who chose.
struct rebootPick {
  int later = 0;
  std::string user;
};

// The part of a user name after its last "\" or "/"; "l'utilisateur" when that part is empty.
std::string shortUser(std::string_view name);

class rebootPrompt {
 public:
  // Where "reboot" frames go; returns the number of trays that were handed the frame.
  using frameSink = std::function<int(const helpdesk::Frame& frame)>;
  // Asks for the restart of the PC after `delay`, Windows showing `message` meanwhile.
  using restartFunc = std::function<base::Error(base::Duration delay, const std::string& message)>;

  // `clock` (the service's) must outlive the prompt; `shutdown` is the system facility that
  // `rebootDevice` uses (null: rebootDevice fails).
  rebootPrompt(const base::Clock& clock, std::shared_ptr<platform::Shutdown> shutdown);
  rebootPrompt(const rebootPrompt&) = delete;
  rebootPrompt& operator=(const rebootPrompt&) = delete;

  // Starts a notice and returns once it is over: the journal ("HH:MM — text" lines joined with
  // "\n") and the restart's error, or errRebootStopped when `ctx` ended first. `progress` (may be
  // empty) gets the journal every `tickEvery` and after each postponement. While a notice is
  // pending, a second call returns at once "Un redémarrage est déjà prévu sur ce poste à HH:MM."
  // with no error and starts nothing. When no tray shows the notice, the restart is asked at
  // once with the whole delay (Windows shows its own countdown) and the text says so.
  std::pair<std::string, base::Error> run(const base::Context& ctx, const rebootProgress& progress,
                                          const rebootRequest& request);

  // The "reboot" frame of the pending notice with "show" true, while one is pending and shown;
  // nullopt otherwise. For a tray that connects, so that it shows a notice already in progress.
  std::optional<helpdesk::Frame> frame() const;

  // A tray's answer for notice `id`: `later` minutes of postponement, 0 to restart now. Taken
  // only while a notice is pending, `id` is its id and `later` >= 0; queued without waiting (a
  // full queue of 4 drops it). Whether a postponement is allowed is decided by `run`. Never
  // blocks; a choice not taken is silently ignored.
  void choose(const std::string& user, const std::string& id, int later);

  // Asks the trays to show (true) or hide (false) the pending notice; the number of trays
  // reached, 0 when no notice is pending.
  int show(bool visible);

  // Through `send` (the help desk's broadcast in the service); 0 when it is not set.
  int broadcast(const helpdesk::Frame& frame);

  // Through `restart` when set, else rebootDevice.
  base::Error doRestart(base::Duration delay, const std::string& message);

  // Enables the shutdown privilege, then asks the system for a forced, planned restart (reason
  // planned / application / maintenance) after `delay` in whole seconds (fractions dropped),
  // showing `message`. No error means the restart is under way. Errors: errNoRebootRight when
  // the privilege is not held, otherwise the failing call's own error.
  base::Error rebootDevice(base::Duration delay, const std::string& message);

  // Hooks; zero or negative durations and empty functions take the defaults above.
  base::Duration unit{0};       // one postponement unit (a choice of 60 is 60 units)
  base::Duration reminder{0};   // a hidden notice is shown again this long before its deadline
  frameSink send;               // where frames go
  restartFunc restart;          // how the PC is restarted
  base::Duration tickEvery{0};  // period of the progress reports

 private:
  // Applies a postponement of `later` minutes under mu: the new deadline when it is offered and
  // one is left, nullopt (nothing changed) otherwise.
  std::optional<base::Time> postpone(int later);
  // Ends the notice: clears cur, visible and picks.
  void clear();
  base::Duration unitOrDefault() const;
  base::Duration reminderOrDefault() const;
  base::Duration tickOrDefault() const;

  const base::Clock& clock_;
  mutable std::mutex mu;
  std::optional<helpdesk::RebootNotice> cur;       // guarded by mu
  bool visible = false;                            // guarded by mu
  std::shared_ptr<base::Queue<rebootPick>> picks;  // guarded by mu; only while pending
  std::shared_ptr<platform::Shutdown> shutdown_;
};

}  // namespace vls::core
