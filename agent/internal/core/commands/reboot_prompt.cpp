/*
 * Runs one restart notice at a time as a loop that waits for a user's pick, a periodic report, a
 * reminder, the deadline or the end of the context. `run` publishes the notice and its pick queue
 * under `mu`; `choose` feeds that queue from other tasks, and `frame` reads the same state.
 * Postponements move the stored deadline, which the loop reads again on each pass. The notice ends
 * in a restart request or in a stop, and `run` then clears the shared state so that another notice
 * can start.
 */
#include "agent/internal/core/commands/reboot_prompt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "agent/internal/helpdesk/duration_label.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/clock.hpp"

namespace vls::core {
namespace {

constexpr size_t kPickCapacity = 4;

// HH:MM of the 24-hour clock, in the machine's local time.
std::string hhmm(const base::Time& t) {
  const base::Time::Civil c = t.Local().ToCivil();
  return fmt::format("{:02d}:{:02d}", c.hour, c.minute);
}

// The notice's lines, each stamped with the local time at which it was written.
class journal {
 public:
  explicit journal(const base::Clock& clock) : clock_(clock) {}
  void add(std::string_view text) {
    lines_.push_back(fmt::format("{} \u2014 {}", hhmm(clock_.Now()), text));
  }
  std::string text() const { return fmt::format("{}", fmt::join(lines_, "\n")); }

 private:
  const base::Clock& clock_;
  std::vector<std::string> lines_;
};

bool offered(const std::vector<int>& postpone, int later) {
  return std::find(postpone.begin(), postpone.end(), later) != postpone.end();
}

}  // namespace

// Cuts at whichever separator comes last: "PC\alice" gives "alice", a plain "alice" is kept whole,
// and "PC\" leaves nothing and takes the fallback.
std::string shortUser(std::string_view name) {
  const size_t cut = name.find_last_of("\\/");
  const std::string_view tail = cut == std::string_view::npos ? name : name.substr(cut + 1);
  return tail.empty() ? std::string("l'utilisateur") : std::string(tail);
}

rebootPrompt::rebootPrompt(const base::Clock& clock, std::shared_ptr<platform::Shutdown> shutdown)
    : clock_(clock), shutdown_(std::move(shutdown)) {}

base::Duration rebootPrompt::unitOrDefault() const {
  return unit > base::Duration(0) ? unit : kRebootUnit;
}
base::Duration rebootPrompt::reminderOrDefault() const {
  return reminder > base::Duration(0) ? reminder : kRebootReminder;
}
base::Duration rebootPrompt::tickOrDefault() const {
  return tickEvery > base::Duration(0) ? tickEvery : kRebootTickEvery;
}

std::optional<helpdesk::Frame> rebootPrompt::frame() const {
  std::lock_guard lock(mu);
  if (!cur || !visible) return std::nullopt;
  // A copy is changed, as the stored notice's Show is not kept up to date; `visible` holds that
  // state.
  helpdesk::RebootNotice notice = *cur;
  notice.Show = true;
  return helpdesk::RebootFrame(std::move(notice));
}

void rebootPrompt::choose(const std::string& user, const std::string& id, int later) {
  std::lock_guard lock(mu);
  // The id test drops a late answer to an earlier notice. A negative value is refused here because
  // `run` reads 0 as restart now and anything else as minutes.
  if (!cur || !picks || id != cur->ID || later < 0) return;
  picks->TrySend(rebootPick{later, user});
}

int rebootPrompt::show(bool visibleNow) {
  helpdesk::RebootNotice notice;
  {
    // The notice is copied under `mu` and sent after its release: `mu` is not recursive, so a sink
    // that called back into `frame` or `choose` would otherwise deadlock.
    std::lock_guard lock(mu);
    if (!cur) return 0;
    visible = visibleNow;
    notice = *cur;
  }
  notice.Show = visibleNow;
  return broadcast(helpdesk::RebootFrame(std::move(notice)));
}

int rebootPrompt::broadcast(const helpdesk::Frame& f) { return send ? send(f) : 0; }

base::Error rebootPrompt::doRestart(base::Duration delay, const std::string& message) {
  if (restart) return restart(delay, message);
  return rebootDevice(delay, message);
}

base::Error rebootPrompt::rebootDevice(base::Duration delay, const std::string& message) {
  if (!shutdown_) return base::New("redémarrage du système indisponible");
  if (base::Error err = shutdown_->EnableShutdownPrivilege()) {
    // Windows reports a privilege missing from the token with this code, which is turned into the
    // clearer errNoRebootRight.
    return platform::CodeOf(err) == platform::kErrorNotAllAssigned ? errNoRebootRight : err;
  }
  // The system call takes an unsigned 32-bit count: 10.9 s becomes 10, a negative delay becomes 0,
  // and a huge one stops at the maximum instead of wrapping round.
  const int64_t seconds =
      std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(delay).count(), 0,
                          std::numeric_limits<uint32_t>::max());
  return shutdown_->InitiateSystemShutdownEx(message, static_cast<uint32_t>(seconds),
                                             /*force_apps_closed=*/true, /*reboot_after=*/true,
                                             platform::kShutdownReasonPlannedMaintenance);
}

void rebootPrompt::clear() {
  std::lock_guard lock(mu);
  cur.reset();
  visible = false;
  picks.reset();
}

std::optional<base::Time> rebootPrompt::postpone(int later) {
  std::lock_guard lock(mu);
  // The tray's value is not taken on faith: 30 is refused when the offer is 15, 60 and 240, and so
  // is any choice once Left has reached 0.
  if (!cur || cur->Left < 1 || !offered(cur->Postpone, later)) return std::nullopt;
  cur->Left--;
  // Counted from now, not from the old deadline: with one-minute units, a choice of 15 made at
  // 14:00:30 for a 14:01 restart gives 14:15:30.
  cur->Deadline = clock_.Now().Add(unitOrDefault() * later).Local();
  return cur->Deadline;
}

std::pair<std::string, base::Error> rebootPrompt::run(const base::Context& ctx,
                                                      const rebootProgress& progress,
                                                      const rebootRequest& request) {
  const base::Clock& clock = clock_;
  std::shared_ptr<base::Queue<rebootPick>> queue;
  base::Time deadline;
  {
    std::lock_guard lock(mu);
    // This return comes before `clearer` exists, so a second caller cannot wipe the notice of the
    // first.
    if (cur) {
      return {"Un redémarrage est déjà prévu sur ce poste à " + hhmm(cur->Deadline) + ".",
              base::Error()};
    }
    deadline = clock.Now().Add(request.Delay).Local();
    helpdesk::RebootNotice notice{.ID = request.ID,
                                  .Technician = request.Technician,
                                  .Reason = request.Reason,
                                  .Message = request.Message,
                                  .Deadline = deadline};
    if (request.Postponable) {
      notice.Postpone.assign(std::begin(kRebootPostponements), std::end(kRebootPostponements));
      notice.Left = kRebootPostponementsAllowed;
    }
    queue = std::make_shared<base::Queue<rebootPick>>(kPickCapacity);
    picks = queue;
    cur = std::move(notice);
    visible = false;
  }
  // From here on every way out ends the notice.
  struct clearOnExit {
    // Once `clear` has run, `show` finds no notice and sends nothing, so a path that must hide the
    // notice has to call show(false) before it returns.
    rebootPrompt& p;
    ~clearOnExit() { p.clear(); }
  } clearer{*this};

  // Zero trays reached means nobody can answer, so there is no point in waiting here. The same
  // happens when `send` is not set.
  if (show(true) == 0) {
    show(false);
    base::Error err = doRestart(request.Delay, request.ShutdownMessage);
    return {fmt::format("Aucune session ouverte : redémarrage à {}, après le préavis Windows.",
                        hhmm(deadline)),
            err};
  }

  journal lines(clock);
  lines.add("Préavis affiché : redémarrage prévu à " + hhmm(deadline) + ".");
  const base::Duration tickEveryNow = tickOrDefault();
  // Reports follow the monotonic clock, so a change of the wall clock does not shift them; the
  // deadline is compared with clock.Now().
  base::Duration nextTick = clock.Monotonic() + tickEveryNow;
  base::Timer ticker = clock.NewTimer(tickEveryNow);
  const base::Event never;  // stands for the reminder when none is armed
  // A choice to restart now and the deadline end the notice the same way.
  auto restartSoon = [&](std::string_view line) -> std::pair<std::string, base::Error> {
    show(false);
    // Added before the restart is asked, so the journal has the line even when that request fails.
    lines.add(line);
    base::Error err = doRestart(kRebootSoonDelay, request.ShutdownMessage);
    return {lines.text(), err};
  };

  for (;;) {
    bool shown;
    {
      std::lock_guard lock(mu);
      // `cur` is set throughout the loop, since it is reset only by `clear`, which runs as this
      // call exits.
      deadline = cur->Deadline;
      shown = visible;
    }
    const base::Duration left = std::max(deadline.Sub(clock.Now()), base::Duration(0));
    std::optional<base::Timer> reminderTimer;
    if (!shown) {
      // After a 15-minute postponement with a 5-minute reminder, the timer is armed for 10
      // minutes. If the reminder is as long as the time left or longer, the notice is shown at
      // once.
      if (reminderOrDefault() < left) {
        reminderTimer = clock.NewTimer(left - reminderOrDefault());
      } else {
        show(true);
      }
    }
    base::Timer deadlineTimer = clock.NewTimer(left);
    const base::Waitable* reminderSource =
        reminderTimer ? static_cast<const base::Waitable*>(&*reminderTimer) : &never;

    enum class Woke { kPick, kTick, kReminder, kDeadline };
    base::Result<Woke> woke = base::Select<Woke>(ctx, {{Woke::kPick, queue.get()},
                                                       {Woke::kTick, &ticker},
                                                       {Woke::kReminder, reminderSource},
                                                       {Woke::kDeadline, &deadlineTimer}});
    if (reminderTimer) reminderTimer->Stop();
    deadlineTimer.Stop();

    if (!woke) {
      show(false);
      lines.add("Agent arrêté avant le redémarrage.");
      return {lines.text(), errRebootStopped};
    }
    switch (*woke) {
      case Woke::kPick: {
        std::optional<rebootPick> pick = queue->TryReceive();
        if (!pick) break;
        if (pick->later == 0) {
          return restartSoon("Redémarrage lancé par " + shortUser(pick->user) + ".");
        }
        const std::optional<base::Time> newDeadline = postpone(pick->later);
        // A refused postponement changes nothing: no journal line, no report, and the notice goes
        // on with its deadline.
        if (!newDeadline) break;
        // Hiding also sets `visible` to false, which makes the next pass arm the reminder for the
        // new deadline.
        show(false);
        lines.add(fmt::format("Reporté de {} par {} : redémarrage prévu à {}.",
                              helpdesk::DurationLabel(pick->later), shortUser(pick->user),
                              hhmm(*newDeadline)));
        if (progress) progress(lines.text());
        break;
      }
      case Woke::kTick:
        // A periodic ticker: the phase of the start of the notice, and periods missed while
        // busy are skipped rather than reported in a burst.
        while (nextTick <= clock.Monotonic()) nextTick += tickEveryNow;
        // With a 30-minute period and a wake-up 65 minutes after the start, nextTick moves from 30
        // to 90 and the timer is set for 25 minutes.
        ticker.Reset(nextTick - clock.Monotonic());
        if (progress) progress(lines.text());
        break;
      case Woke::kReminder:
        show(true);
        break;
      case Woke::kDeadline:
        return restartSoon("Redémarrage à l'heure prévue.");
    }
  }
}

}  // namespace vls::core
