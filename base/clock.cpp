#include "base/clock.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/context.hpp"

namespace vls::base {
namespace {

// `base + delay`, held below the largest Duration: "never" must not wrap into the past.
Duration SaturatedAdd(Duration base, Duration delay) {
  if (delay > Duration::max() - base) return Duration::max();
  return base + delay;
}

Duration SteadyNow() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

namespace detail {

Duration TimerScheduler::Monotonic() const {
  std::lock_guard lock(mu_);
  return MonotonicLocked();
}

void TimerScheduler::Arm(const std::shared_ptr<TimerEntry>& entry, Duration delay, uint64_t token) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (entry->scheduled_) armed_.erase(entry->key_);
    Key key{SaturatedAdd(MonotonicLocked(), delay), next_seq_++};
    armed_.emplace(key, Slot{entry, token, key.first});
    entry->scheduled_ = true;
    entry->key_ = key;
    wake = MustWakeLocked(key.first);
    changed_.notify_all();
  }
  if (wake) WakeThread();
}

void TimerScheduler::Disarm(TimerEntry& entry) {
  std::lock_guard lock(mu_);
  if (!entry.scheduled_) return;
  armed_.erase(entry.key_);
  entry.scheduled_ = false;
  changed_.notify_all();
}

size_t TimerScheduler::Pending() const {
  std::lock_guard lock(mu_);
  return armed_.size();
}

bool TimerScheduler::WaitPending(size_t n, Duration limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return armed_.size() >= n; });
}

bool TimerScheduler::WaitDueWithin(Duration d, Duration limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return !armed_.empty() && armed_.begin()->first.first <= SaturatedAdd(MonotonicLocked(), d);
  });
}

TimerScheduler::Slot TimerScheduler::TakeDueLocked(Duration now) {
  auto first = armed_.begin();
  if (first == armed_.end() || first->first.first > now) return Slot();
  Slot due = std::move(first->second);
  armed_.erase(first);
  due.entry->scheduled_ = false;
  return due;
}

// The state of a Timer. Its own fields are guarded by the wait point's mutex; each arming gets a
// new generation, so a firing already on its way for an earlier arming is ignored.
//
// On the real clock nothing fires it: it has fired once the steady clock has reached its due
// time, which its waiters sleep until themselves (ReadyAtLocked), and which every reading of it
// compares with the steady clock's now.
class TimerState final : public WaitPoint, public TimerEntry {
 public:
  explicit TimerState(const std::shared_ptr<TimerScheduler>& scheduler)
      : scheduler_(scheduler), self_timed_(scheduler->TimersWakeTheirWaiters()) {}

  void Fire(uint64_t token) override {
    std::lock_guard lock(mutex());
    if (token != generation_ || !armed_) return;
    armed_ = false;
    fired_ = true;
    WakeWaitersLocked();
  }

  // Returns whether it was armed.
  bool Arm(const std::shared_ptr<TimerState>& self, Duration d) {
    bool was_armed;
    uint64_t token;
    {
      std::lock_guard lock(mutex());
      was_armed = armedLocked();
      token = ++generation_;
      fired_ = d <= Duration::zero();
      armed_ = !fired_;
      if (self_timed_) {
        due_ = SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(
            SaturatedAdd(SteadyNow(), std::max(d, Duration::zero()))));
        // Its waiters sleep until the due time they read before: they look again.
        WakeWaitersLocked();
        return was_armed;
      }
      if (fired_) WakeWaitersLocked();
    }
    if (auto scheduler = scheduler_.lock()) {
      if (d > Duration::zero()) {
        scheduler->Arm(self, d, token);
      } else {
        scheduler->Disarm(*this);
      }
    }
    return was_armed;
  }

  bool Stop() {
    bool was_armed;
    {
      std::lock_guard lock(mutex());
      was_armed = armedLocked();
      armed_ = false;
      fired_ = false;
      ++generation_;
      if (self_timed_) return was_armed;
    }
    if (auto scheduler = scheduler_.lock()) scheduler->Disarm(*this);
    return was_armed;
  }

  bool Fired() const {
    std::lock_guard lock(mutex());
    return ReadyLocked();
  }

 private:
  bool ReadyLocked() const override { return fired_ || dueLocked(); }
  SteadyTime ReadyAtLocked() const override {
    return self_timed_ && armed_ ? due_ : SteadyTime::max();
  }

  // A self-timed timer whose due time has come has fired, whether anyone looked or not.
  bool dueLocked() const {
    return self_timed_ && armed_ && std::chrono::steady_clock::now() >= due_;
  }
  bool armedLocked() const { return armed_ && !dueLocked(); }

  const std::weak_ptr<TimerScheduler> scheduler_;
  const bool self_timed_;
  uint64_t generation_ = 0;
  bool armed_ = false;
  bool fired_ = false;
  SteadyTime due_;  // self-timed only
};

namespace {

// An after-func waiting in a scheduler.
class CallEntry final : public TimerEntry {
 public:
  CallEntry(std::shared_ptr<OnceCall> call, bool own_thread)
      : call_(std::move(call)), own_thread_(own_thread) {}
  void Fire(uint64_t) override {
    if (own_thread_) {
      call_->RunOnOwnThread();
    } else {
      call_->RunHere();
    }
  }

 private:
  const std::shared_ptr<OnceCall> call_;
  const bool own_thread_;
};

// The scheduler of the real clock's after-funcs (contexts' deadlines among them); its Timers are
// never armed here (see TimerState). One thread, for the life of the process, sleeps until the
// first due time and fires what is due. It is woken only when an arming comes before the time it
// sleeps until: an after-func armed behind the first one (a send's 15 s limit behind another)
// costs it nothing. A disarming does not wake it either: at worst it wakes once at the time of
// the entry that is gone, finds nothing due and sleeps again until the next one.
class SteadyScheduler final : public TimerScheduler {
 public:
  SteadyScheduler() {
    std::thread([this] { Run(); }).detach();
  }

  bool TimersWakeTheirWaiters() const override { return true; }

 private:
  Duration MonotonicLocked() const override { return SteadyNow(); }

  bool MustWakeLocked(Duration due) const override { return due < sleeping_until_; }
  // A wake that comes after the thread has woken by itself only makes it look at the armed set
  // once more.
  void WakeThread() override { wake_.notify_one(); }

  [[noreturn]] void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (Slot due = TakeDueLocked(MonotonicLocked()); due.entry) {
        lock.unlock();
        due.entry->Fire(due.token);
        due.entry.reset();
        lock.lock();
        continue;
      }
      if (armed_.empty()) {
        sleeping_until_ = Duration::max();
        wake_.wait(lock);
      } else {
        // Bounded so that a far deadline never turns into an overflowing absolute time.
        const Duration now = MonotonicLocked();
        const Duration wait =
            std::min(armed_.begin()->first.first - now, Duration(std::chrono::hours(1)));
        sleeping_until_ = now + wait;
        wake_.wait_for(lock, wait);
      }
      // Awake: it reads the armed set again before it sleeps, so no arming needs to wake it.
      sleeping_until_ = Duration::min();
    }
  }

  // Guarded by mu_: when the service thread wakes by itself, Duration::max() while nothing is
  // armed, Duration::min() while it is awake.
  Duration sleeping_until_ = Duration::min();
  std::condition_variable wake_;
};

class RealClock final : public Clock {
 public:
  Time Now() const override { return Time::FromSystem(std::chrono::system_clock::now()); }
  Duration Monotonic() const override { return SteadyNow(); }
  StopFunc AfterFunc(Duration d, std::function<void()> fn) const override {
    return StopFunc(ScheduleCall(scheduler_, d, std::move(fn), /*own_thread=*/true));
  }

 private:
  std::shared_ptr<TimerScheduler> scheduler() const override { return scheduler_; }
  const std::shared_ptr<TimerScheduler> scheduler_ = std::make_shared<SteadyScheduler>();
};

}  // namespace

std::shared_ptr<OnceCall> ScheduleCall(const std::shared_ptr<TimerScheduler>& scheduler,
                                       Duration delay, std::function<void()> fn, bool own_thread) {
  auto call = std::make_shared<OnceCall>(std::move(fn));
  if (delay <= Duration::zero()) {
    CallEntry(call, own_thread).Fire(0);
    return call;
  }
  auto entry = std::make_shared<CallEntry>(call, own_thread);
  call->SetOnStop([weak_scheduler = std::weak_ptr<TimerScheduler>(scheduler),
                   weak_entry = std::weak_ptr<CallEntry>(entry)] {
    auto scheduler = weak_scheduler.lock();
    auto entry = weak_entry.lock();
    if (scheduler && entry) scheduler->Disarm(*entry);
  });
  scheduler->Arm(entry, delay, 0);
  return call;
}

}  // namespace detail

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Timer::~Timer() {
  if (state_) state_->Stop();
}

bool Timer::Stop() { return state_->Stop(); }

bool Timer::Reset(Duration d) { return state_->Arm(state_, d); }

bool Timer::Fired() const { return state_->Fired(); }

const detail::WaitPoint& Timer::wait_point() const { return *state_; }

Timer Clock::NewTimer(Duration d) const {
  auto state = std::make_shared<detail::TimerState>(scheduler());
  state->Arm(state, d);
  return Timer(std::move(state));
}

const Clock& SystemClock() {
  // Never destroyed: timers and contexts held by other static objects may use it until the
  // very end of the process.
  static const Clock* clock = new detail::RealClock();
  return *clock;
}

Error Sleep(const Context& ctx, const Clock& clock, Duration d) {
  if (Error err = ctx.Err()) return err;
  if (d <= Duration::zero()) return Error();
  Timer timer = clock.NewTimer(d);
  return ErrorOf(Select(ctx, {&timer}));
}

// The fake clock's scheduler: time moves only in Advance. Its readings are guarded by the
// scheduler's mutex, so an arming reads the same time that Advance is firing at.
class FakeClock::Scheduler final : public detail::TimerScheduler {
 public:
  explicit Scheduler(Time start) : wall_base_(start) {}

  Time Now() const {
    std::lock_guard lock(mu_);
    return wall_base_.Add(mono_ - mono_base_);
  }

  void Set(Time t) {
    std::lock_guard lock(mu_);
    wall_base_ = t;
    mono_base_ = mono_;
  }

  void Advance(Duration d) {
    std::unique_lock lock(mu_);
    const Duration target = SaturatedAdd(mono_, std::max(d, Duration::zero()));
    for (Slot due = TakeDueLocked(target); due.entry; due = TakeDueLocked(target)) {
      mono_ = std::max(mono_, due.due);
      lock.unlock();
      due.entry->Fire(due.token);
      due.entry.reset();  // released outside the lock
      lock.lock();
    }
    mono_ = target;
    changed_.notify_all();
  }

 private:
  Duration MonotonicLocked() const override { return mono_; }

  Duration mono_{0};
  Duration mono_base_{0};
  Time wall_base_;
};

FakeClock::FakeClock(Time start) : impl_(std::make_shared<Scheduler>(start)) {}

FakeClock::~FakeClock() = default;

Time FakeClock::Now() const { return impl_->Now(); }

Duration FakeClock::Monotonic() const { return impl_->Monotonic(); }

StopFunc FakeClock::AfterFunc(Duration d, std::function<void()> fn) const {
  return StopFunc(detail::ScheduleCall(impl_, d, std::move(fn), /*own_thread=*/false));
}

void FakeClock::Advance(Duration d) {
  std::lock_guard advancing(advance_mu_);
  impl_->Advance(d);
}

void FakeClock::Set(Time t) { impl_->Set(t); }

size_t FakeClock::PendingTimers() const { return impl_->Pending(); }

bool FakeClock::WaitForTimers(size_t n, Duration limit) const {
  return impl_->WaitPending(n, limit);
}

bool FakeClock::WaitForTimerDueWithin(Duration d, Duration limit) const {
  return impl_->WaitDueWithin(d, limit);
}

std::shared_ptr<detail::TimerScheduler> FakeClock::scheduler() const { return impl_; }

}  // namespace vls::base
