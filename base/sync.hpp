// Signals, bounded queues and waiting on the first of several sources.
//
//   Event       a signal closed once and for good ("stopped", "done")
//   WakeSignal  a one-slot signal: raising never blocks, and raises made while one is pending
//               merge into that one
//   Queue<T>    a bounded FIFO whose TrySend never blocks
//   Select      sleeps until the first of several sources is ready
//
// Every type here may be used from any number of threads at once. Nothing spins: a waiting
// thread sleeps on a condition variable and is woken by the source that changes (each wait
// registers itself with every source it waits on, so no wake-up can be lost between checking a
// source and going to sleep).
//
// Selection only observes. `Select` reports which source is ready and changes none of them:
// the caller then takes what is there (`WakeSignal::TryTake`, `Queue::TryReceive`, `Timer::Stop`
// or `Reset`). A source that stays ready makes every later Select return at once, so a loop that
// selects on a WakeSignal or a Queue must take from it. Another consumer may take first: a
// TryTake or TryReceive after Select can come back empty, and the loop simply selects again.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::base {

class Context;  // base/context.hpp
class Waitable;

// A send to, or a receive from, a closed and drained queue.
inline const Error ErrQueueClosed = New("file d'attente fermée");

namespace detail {

// A reading of the steady clock, the time base of every source that becomes ready by itself.
using SteadyTime = std::chrono::steady_clock::time_point;

// One sleeping Select. Sources call Notify with their own mutex held.
class Waiter {
 public:
  void Notify();
  // Forgets earlier notifications; called before the sources are checked again.
  void Rearm();
  // Sleeps until Notify is called after the last Rearm, or until the steady clock reaches
  // `wake_at` (SteadyTime::max(): no limit).
  void Sleep(SteadyTime wake_at);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool notified_ = false;
};

// The readiness of one source and the waiters registered on it. The source keeps the state that
// readiness depends on under `mutex()`, and calls WakeWaitersLocked, with that mutex held, each
// time it may have become ready: the change and the wake-up are then one step for a waiter.
class WaitPoint {
 public:
  WaitPoint() : mu_(&own_mu_) {}
  // For a source with several wait points guarded by one mutex (a queue: readable, writable).
  explicit WaitPoint(std::mutex& shared) : mu_(&shared) {}
  WaitPoint(const WaitPoint&) = delete;
  WaitPoint& operator=(const WaitPoint&) = delete;
  virtual ~WaitPoint() = default;

  std::mutex& mutex() const { return *mu_; }
  // Whether a wait would return now, and when not, `wake_at` lowered to ReadyAtLocked(), both
  // read at one instant.
  bool Ready(SteadyTime& wake_at) const;
  void AddWaiter(Waiter* waiter) const;
  void RemoveWaiter(Waiter* waiter) const;
  // Caller holds mutex().
  void WakeWaitersLocked() const;

 protected:
  // Caller holds mutex(): whether a wait on this source would return now.
  virtual bool ReadyLocked() const = 0;
  // Caller holds mutex(), the source not ready: the steady-clock time at which it becomes ready
  // by itself, with nobody calling WakeWaitersLocked (a timer's due time), so that its waiters
  // sleep until then and no other thread has to wake them; SteadyTime::max() for a source that
  // only others make ready.
  virtual SteadyTime ReadyAtLocked() const { return SteadyTime::max(); }

 private:
  mutable std::mutex own_mu_;
  std::mutex* mu_;
  mutable std::vector<Waiter*> waiters_;
};

// A wait point that is a plain flag: Event (closed) and WakeSignal (pending).
class FlagPoint final : public WaitPoint {
 public:
  // Sets the flag and wakes the waiters; false when it was already set.
  bool Set();
  // Clears the flag; false when it was not set.
  bool Clear();
  bool IsSet() const;

 private:
  bool ReadyLocked() const override { return set_; }
  bool set_ = false;
};

struct SelectAccess;

// Waits until `point` is ready or `ctx` is done; the context's error in the second case (a done
// context wins when both are). Lets the Queue template wait without the definition of Context.
Error WaitFor(const Context& ctx, const WaitPoint& point);
Error ContextErr(const Context& ctx);

// A function that runs at most once, unless it is stopped first: the state behind StopFunc,
// shared by the after-funcs of contexts and clocks.
class OnceCall : public std::enable_shared_from_this<OnceCall> {
 public:
  explicit OnceCall(std::function<void()> fn) : fn_(std::move(fn)) {}
  OnceCall(const OnceCall&) = delete;
  OnceCall& operator=(const OnceCall&) = delete;
  // Joins the thread that ran the function (it has returned by then).
  ~OnceCall();

  // Called (outside any lock) by a Stop that prevented the call: unregisters it from its source.
  // Set before the call is shared.
  void SetOnStop(std::function<void()> on_stop) { on_stop_ = std::move(on_stop); }

  // True when this call kept the function from ever starting.
  bool Stop();
  // Stop, then wait until the function is not running.
  bool StopAndWait();
  // Runs the function on the calling thread, unless it was stopped or has started already.
  void RunHere();
  // The same on a new thread; returns at once.
  void RunOnOwnThread();

 private:
  enum class State { kPending, kRunning, kDone, kStopped };
  bool Claim();
  void Execute();

  std::mutex mu_;
  std::condition_variable finished_;
  State state_ = State::kPending;
  std::thread::id runner_;
  std::function<void()> fn_;
  std::function<void()> on_stop_;
  std::thread thread_;
};

}  // namespace detail

// Something Select can wait on. Implemented by Event, WakeSignal, Queue (readable) and Timer;
// a Context is waited on through its Done() event. A source must outlive every wait on it.
class Waitable {
 protected:
  Waitable() = default;
  ~Waitable() = default;

 private:
  friend struct detail::SelectAccess;
  virtual const detail::WaitPoint& wait_point() const = 0;
};

// Blocks until one of `sources` is ready and returns its index. When several are ready the
// lowest index wins, so list first what must take priority. Nothing is consumed. `sources` is
// not empty and holds no null pointer.
int Select(std::initializer_list<const Waitable*> sources);

// The same, but ends with the context's error as soon as `ctx` is done. A done context wins over
// ready sources, so a cancelled loop stops at its next wait. `sources` may be empty (a plain wait
// for the end of the context).
Result<int> Select(const Context& ctx, std::initializer_list<const Waitable*> sources);

// One source of a Select that names its case, for loops that wait on several sources:
//   enum class Ready { kCommand, kScan, kDaily };
//   Result<Ready> r = Select<Ready>(ctx, {{Ready::kCommand, &queue}, {Ready::kDaily, &timer}});
// The same rules as above: the first case listed wins among ready ones, a done context wins.
template <typename Case>
struct SelectCase {
  Case name;
  const Waitable* source;
};

namespace detail {
int SelectSources(const Waitable* const* sources, size_t n);
Result<int> SelectSources(const Context& ctx, const Waitable* const* sources, size_t n);

// The sources of named cases, in order.
template <typename Case>
struct CaseSources {
  explicit CaseSources(std::initializer_list<SelectCase<Case>> cases) {
    assert(cases.size() <= std::size(list));
    for (const SelectCase<Case>& c : cases) list[n++] = c.source;
  }
  const Waitable* list[8] = {};
  size_t n = 0;
};
}  // namespace detail

template <typename Case>
Case Select(std::initializer_list<SelectCase<Case>> cases) {
  detail::CaseSources<Case> sources(cases);
  return (cases.begin() + detail::SelectSources(sources.list, sources.n))->name;
}

template <typename Case>
Result<Case> Select(const Context& ctx, std::initializer_list<SelectCase<Case>> cases) {
  detail::CaseSources<Case> sources(cases);
  Result<int> ready = detail::SelectSources(ctx, sources.list, sources.n);
  if (!ready) return Fail(ready.error());
  return (cases.begin() + *ready)->name;
}

// A signal closed once (a stop request, the end of something). Closing wakes every waiter, and
// an Event stays closed: every later wait returns at once.
class Event final : public Waitable {
 public:
  Event() = default;

  // Closes the event; true when this call closed it, false when it was closed already.
  bool Close() { return point_.Set(); }
  bool IsClosed() const { return point_.IsSet(); }
  // Blocks until the event is closed.
  void Wait() const;
  // Blocks until the event is closed (no error) or `ctx` is done (its error; a done context wins
  // when both are).
  Error Wait(const Context& ctx) const;

 private:
  const detail::WaitPoint& wait_point() const override { return point_; }
  detail::FlagPoint point_;
};

// A signal with one slot: "something changed, look again". Raise never blocks; a raise made
// while one is pending is merged into it. The consumer takes the pending raise with TryTake,
// usually after a Select has reported the signal ready.
class WakeSignal final : public Waitable {
 public:
  WakeSignal() = default;

  // True when this raise is new, false when one was pending already.
  bool Raise() { return point_.Set(); }
  // Takes the pending raise; false when there was none.
  bool TryTake() { return point_.Clear(); }
  bool IsRaised() const { return point_.IsSet(); }

 private:
  const detail::WaitPoint& wait_point() const override { return point_; }
  detail::FlagPoint point_;
};

// A bounded FIFO queue with its capacity set at construction (0 makes a queue that is always
// full). Any number of threads may send and receive. For Select a queue is ready when a receive
// would not block: an item waits, or the queue is closed.
//
// After Close, sends fail and receivers still get the items left, then ErrQueueClosed.
template <typename T>
class Queue final : public Waitable {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}

  // Appends `item` unless the queue is full or closed; never blocks. On false the item is
  // dropped: keep a copy if the refusal must be reported.
  bool TrySend(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    readable_.WakeWaitersLocked();
    return true;
  }

  // Appends `item`, waiting for room. Errors: the context's error when it is done (even if there
  // is room), ErrQueueClosed when the queue is or becomes closed.
  Error Send(const Context& ctx, T item) {
    for (;;) {
      if (Error err = detail::ContextErr(ctx)) return err;
      {
        std::lock_guard lock(mu_);
        if (closed_) return ErrQueueClosed;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(item));
          readable_.WakeWaitersLocked();
          return Error();
        }
      }
      if (Error err = detail::WaitFor(ctx, writable_)) return err;
    }
  }

  // The oldest item, or nothing when the queue is empty; never blocks.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return TakeLocked();
  }

  // The oldest item, waiting for one. Errors: the context's error when it is done (even if items
  // wait), ErrQueueClosed when the queue is closed and drained.
  Result<T> Receive(const Context& ctx) {
    for (;;) {
      if (Error err = detail::ContextErr(ctx)) return Fail(err);
      {
        std::lock_guard lock(mu_);
        if (std::optional<T> item = TakeLocked()) return std::move(*item);
        if (closed_) return Fail(ErrQueueClosed);
      }
      if (Error err = detail::WaitFor(ctx, readable_)) return Fail(err);
    }
  }

  // Closes the queue; true when this call closed it. Blocked senders fail, blocked receivers
  // drain what is left.
  bool Close() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
    readable_.WakeWaitersLocked();
    writable_.WakeWaitersLocked();
    return true;
  }

  bool IsClosed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  // Caller holds mu_.
  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    writable_.WakeWaitersLocked();
    return item;
  }

  class Readable final : public detail::WaitPoint {
   public:
    explicit Readable(const Queue& q) : WaitPoint(q.mu_), q_(q) {}

   private:
    bool ReadyLocked() const override { return !q_.items_.empty() || q_.closed_; }
    const Queue& q_;
  };
  class Writable final : public detail::WaitPoint {
   public:
    explicit Writable(const Queue& q) : WaitPoint(q.mu_), q_(q) {}

   private:
    bool ReadyLocked() const override { return q_.items_.size() < q_.capacity_ || q_.closed_; }
    const Queue& q_;
  };

  const detail::WaitPoint& wait_point() const override { return readable_; }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  Readable readable_{*this};
  Writable writable_{*this};
};

// The handle of an after-func (of a context or of a clock). Copies share one call.
class StopFunc {
 public:
  StopFunc() = default;  // stops nothing
  explicit StopFunc(std::shared_ptr<detail::OnceCall> call) : call_(std::move(call)) {}

  // Keeps the function from running: true when this call prevented it; false when it has
  // already started (it may still be running) or was stopped before. Never waits.
  bool operator()() const { return call_ && call_->Stop(); }

  // The same, and when the function has started, waits until it has returned, so that what it
  // uses can then be destroyed. Called from the function itself it does not wait.
  bool StopAndWait() const { return call_ && call_->StopAndWait(); }

 private:
  std::shared_ptr<detail::OnceCall> call_;
};

}  // namespace vls::base
