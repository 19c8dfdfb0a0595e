// Clocks and timers, injectable so that rules counted in seconds, hours or days are tested in
// milliseconds.
//
// Code that waits or reads the time takes a `const Clock&`: `SystemClock()` in production, a
// `FakeClock` in tests. Timers and deadlines run on the clock's monotonic reading, so changing
// the wall clock (FakeClock::Set, or the machine's clock) never fires or delays them.
//
//   Timer t = clock.NewTimer(60s);
//   auto r = Select(ctx, {&t, &wake});   // whichever comes first: 60 s, a wake, the end of ctx
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::base {

class Context;  // base/context.hpp

namespace detail {

// Something a scheduler fires once its due time is reached.
class TimerEntry {
 public:
  virtual ~TimerEntry() = default;
  // Called on the firing thread, without any scheduler lock held. `token` is the value given to
  // the Arm that scheduled this firing; an entry re-armed since then ignores the stale firing.
  virtual void Fire(uint64_t token) = 0;

 private:
  friend class TimerScheduler;
  // Guarded by the scheduler's mutex.
  bool scheduled_ = false;
  std::pair<Duration, uint64_t> key_{};
};

// The ordered set of armed entries of one clock, by due time then by arming order.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;

  Duration Monotonic() const;
  // Schedules `entry` to fire after `delay` (from now); replaces an earlier arming of it.
  void Arm(const std::shared_ptr<TimerEntry>& entry, Duration delay, uint64_t token);
  void Disarm(TimerEntry& entry);
  size_t Pending() const;
  // Waits, in real time at most `limit`, until at least `n` entries are armed.
  bool WaitPending(size_t n, Duration limit) const;
  // Waits, in real time at most `limit`, until an armed entry is due within `d` of now.
  bool WaitDueWithin(Duration d, Duration limit) const;

 protected:
  struct Slot {
    std::shared_ptr<TimerEntry> entry;  // null: nothing
    uint64_t token = 0;
    Duration due{0};
  };
  using Key = std::pair<Duration, uint64_t>;

  // Caller holds mu_.
  virtual Duration MonotonicLocked() const = 0;
  // Caller holds mu_: an entry has just been armed to fall due at `due`. True when the
  // scheduler's own thread, if it has one, sleeps past `due`: Arm then calls WakeThread once it
  // has released mu_ (so that the woken thread does not wait for mu_ at once).
  virtual bool MustWakeLocked(Duration due) const {
    (void)due;
    return false;
  }
  virtual void WakeThread() {}

 public:
  // True when the clock's time is the steady clock itself: its Timers are then never armed
  // here, whoever waits on one sleeps until its due time (WaitPoint::ReadyAtLocked), so that a
  // tick wakes only the thread that waits for it. A fake clock's time moves only in Advance,
  // which fires what is armed here.
  virtual bool TimersWakeTheirWaiters() const { return false; }

 protected:
  // Caller holds mu_: removes and returns the first entry when it is due at `now` or before,
  // else an empty slot.
  Slot TakeDueLocked(Duration now);

  mutable std::mutex mu_;
  // What the tests' waits (WaitPending, WaitDueWithin) wait on: signalled on every Arm and
  // Disarm, and when a fake clock moves. No scheduler's own thread waits on it, so that an
  // arming that changes nothing for that thread does not wake it.
  mutable std::condition_variable changed_;
  std::map<Key, Slot> armed_;

 private:
  uint64_t next_seq_ = 0;
};

struct ClockAccess;

// Runs `fn` after `delay` on `scheduler`: on the firing thread when `own_thread` is false (the
// function must then be short and never block), on a thread of its own otherwise.
std::shared_ptr<OnceCall> ScheduleCall(const std::shared_ptr<TimerScheduler>& scheduler,
                                       Duration delay, std::function<void()> fn, bool own_thread);

class TimerState;

}  // namespace detail

// A one-shot timer made by Clock::NewTimer. For Select it is ready once it has fired, and stays
// ready until Stop or Reset (nothing is consumed by waiting). A Timer is driven (Stop, Reset,
// assignment) by one thread at a time; any number of threads may wait on it. Destroying it stops
// it. A moved-from Timer may only be destroyed or assigned to.
class Timer final : public Waitable {
 public:
  Timer(Timer&& other) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  ~Timer();

  // Disarms the timer and clears its fired state. True when the timer was armed and this call
  // kept it from firing.
  bool Stop();
  // Re-arms the timer to fire `d` from now (at once when `d` <= 0) and clears its fired state.
  // True when it was still armed.
  bool Reset(Duration d);
  // Whether it has fired since it was last armed.
  bool Fired() const;

 private:
  friend class Clock;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  const detail::WaitPoint& wait_point() const override;
  std::shared_ptr<detail::TimerState> state_;
};

// The source of time. Implementations are safe to use from any thread.
class Clock {
 public:
  virtual ~Clock() = default;

  // The wall-clock time.
  virtual Time Now() const = 0;
  // A monotonic reading (the span from an arbitrary origin fixed for the clock's life), for
  // measuring spans: only differences between readings mean something.
  virtual Duration Monotonic() const = 0;
  // The span since the reading `start` of Monotonic().
  Duration Since(Duration start) const { return Monotonic() - start; }

  // A timer that fires after `d` (at once when `d` <= 0).
  Timer NewTimer(Duration d) const;
  // Runs `fn` once after `d`, unless stopped first (see StopFunc). SystemClock runs it on a
  // thread of its own; FakeClock runs it synchronously (see there).
  virtual StopFunc AfterFunc(Duration d, std::function<void()> fn) const = 0;

 private:
  friend struct detail::ClockAccess;
  virtual std::shared_ptr<detail::TimerScheduler> scheduler() const = 0;
};

// The process-wide real clock: the system's wall clock for Now, its steady clock for Monotonic
// and every timer. A thread waiting on its Timers sleeps until their due time itself; its
// after-funcs (and contexts' deadlines) are fired by one service thread that lives as long as the
// process.
const Clock& SystemClock();

// Waits for `d` on `clock`: no error after the full span, the context's error when `ctx` ends
// first (or is done already, whatever `d`).
Error Sleep(const Context& ctx, const Clock& clock, Duration d);

// A clock for tests: time stands still until the test moves it.
//
// Advance moves time forward and fires, on the calling thread and in due order (timers due at
// the same instant in the order they were armed), everything that comes due; while each fires,
// Now() and Monotonic() read its due time. A Timer that fires wakes its waiters, which carry on
// in their own threads: Advance does not wait for them. An after-func (Clock::AfterFunc, and the
// deadline of a context made on this clock) runs within Advance itself, so it has returned when
// Advance returns; what it arms for no later than the target fires in the same Advance. A
// context's AfterFunc, started by such a deadline, still runs on a thread of its own. Timers
// armed with a delay of zero or less fire at once, on the arming thread.
//
// To test "the loop waits 60 s": run the loop, WaitForTimers(1) until it has armed its timer,
// Advance(60s), then observe what the loop does next. The clock must not be advanced from one of
// its own after-funcs; a Timer or context may outlive the clock (it then never fires).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  ~FakeClock() override;

  Time Now() const override;
  Duration Monotonic() const override;
  StopFunc AfterFunc(Duration d, std::function<void()> fn) const override;

  // Moves time forward by `d` (a negative span counts as zero), firing what comes due.
  void Advance(Duration d);
  // Sets the wall clock to `t` (a change of the machine's clock): Monotonic, timers and
  // after-funcs are untouched.
  void Set(Time t);

  // Armed timers and after-funcs (context deadlines included), not yet fired or stopped.
  size_t PendingTimers() const;
  // Waits until at least `n` are armed: true then, false after `limit` of real time (a safety
  // net so that a broken test fails instead of hanging).
  bool WaitForTimers(size_t n, Duration limit = std::chrono::seconds(10)) const;
  // Waits until a timer or after-func is armed that falls due within `d` from now: true then,
  // false after `limit` of real time (the same safety net). It tells a test which of the code's
  // waits has begun when they differ by their spans (a poll of 3 s, not a limit of 15 min), so
  // that the test moves time only for the wait it means.
  bool WaitForTimerDueWithin(Duration d, Duration limit = std::chrono::seconds(10)) const;

 private:
  class Scheduler;
  std::shared_ptr<detail::TimerScheduler> scheduler() const override;
  std::shared_ptr<Scheduler> impl_;
  std::mutex advance_mu_;
};

namespace detail {
struct ClockAccess {
  static std::shared_ptr<TimerScheduler> Scheduler(const Clock& clock) { return clock.scheduler(); }
};
}  // namespace detail

}  // namespace vls::base
