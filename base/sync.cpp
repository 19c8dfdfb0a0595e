#include "base/sync.hpp"

#include <algorithm>
#include <cassert>

#include "base/context.hpp"

namespace vls::base {
namespace detail {

void Waiter::Notify() {
  {
    std::lock_guard lock(mu_);
    notified_ = true;
  }
  // Outside mu_, so that the woken thread does not wake only to wait for mu_ again. The waiter
  // is still alive: Notify runs under the point's mutex, which its thread takes to unregister.
  cv_.notify_one();
}

void Waiter::Rearm() {
  std::lock_guard lock(mu_);
  notified_ = false;
}

void Waiter::Sleep(SteadyTime wake_at) {
  std::unique_lock lock(mu_);
  if (wake_at == SteadyTime::max()) {
    cv_.wait(lock, [this] { return notified_; });
  } else {
    cv_.wait_until(lock, wake_at, [this] { return notified_; });
  }
}

bool WaitPoint::Ready(SteadyTime& wake_at) const {
  std::lock_guard lock(mutex());
  if (ReadyLocked()) return true;
  wake_at = std::min(wake_at, ReadyAtLocked());
  return false;
}

void WaitPoint::AddWaiter(Waiter* waiter) const {
  std::lock_guard lock(mutex());
  waiters_.push_back(waiter);
}

void WaitPoint::RemoveWaiter(Waiter* waiter) const {
  std::lock_guard lock(mutex());
  // One registration per call: a Select that lists a source twice registers twice.
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end()) waiters_.erase(it);
}

void WaitPoint::WakeWaitersLocked() const {
  for (Waiter* waiter : waiters_) waiter->Notify();
}

bool FlagPoint::Set() {
  std::lock_guard lock(mutex());
  if (set_) return false;
  set_ = true;
  WakeWaitersLocked();
  return true;
}

bool FlagPoint::Clear() {
  std::lock_guard lock(mutex());
  bool was = set_;
  set_ = false;
  return was;
}

bool FlagPoint::IsSet() const {
  std::lock_guard lock(mutex());
  return set_;
}

struct SelectAccess {
  static const WaitPoint& Point(const Waitable& w) { return w.wait_point(); }
};

namespace {

// The index of the first ready point, or -1 with `wake_at` the earliest time at which one
// becomes ready by itself.
int FirstReady(const WaitPoint* const* points, size_t n, SteadyTime& wake_at) {
  wake_at = SteadyTime::max();
  for (size_t i = 0; i < n; ++i) {
    if (points[i]->Ready(wake_at)) return static_cast<int>(i);
  }
  return -1;
}

// The heart of every wait. The waiter is registered on every point before the points are
// checked, and is re-armed before each check: a point that becomes ready after its check has
// necessarily notified the waiter, so the sleep that follows returns at once. A point that
// becomes ready by itself at a known time (a timer) is not watched by any other thread: the
// sleep ends at that time, and the points are checked again.
int SelectPoints(const WaitPoint* const* points, size_t n) {
  SteadyTime wake_at;
  if (int ready = FirstReady(points, n, wake_at); ready >= 0) return ready;
  Waiter waiter;
  for (size_t i = 0; i < n; ++i) points[i]->AddWaiter(&waiter);
  int ready = -1;
  for (;;) {
    waiter.Rearm();
    ready = FirstReady(points, n, wake_at);
    if (ready >= 0) break;
    waiter.Sleep(wake_at);
  }
  // Notify runs under each point's mutex, so once removed from all of them no point can still
  // be touching the waiter, and it may go out of scope.
  for (size_t i = 0; i < n; ++i) points[i]->RemoveWaiter(&waiter);
  return ready;
}

// A small array of points that lives on the stack for the usual handful of sources.
class PointList {
 public:
  explicit PointList(size_t n) {
    if (n > kInline) heap_.resize(n);
  }
  const WaitPoint** data() { return heap_.empty() ? inline_ : heap_.data(); }

 private:
  static constexpr size_t kInline = 8;
  const WaitPoint* inline_[kInline] = {};
  std::vector<const WaitPoint*> heap_;
};

}  // namespace

Error ContextErr(const Context& ctx) { return ctx.Err(); }

Error WaitFor(const Context& ctx, const WaitPoint& point) {
  if (!CanBeDone(ctx)) {
    const WaitPoint* points[] = {&point};
    SelectPoints(points, 1);
    return Error();
  }
  const WaitPoint* points[] = {&SelectAccess::Point(ctx.Done()), &point};
  if (SelectPoints(points, 2) == 0) return ctx.Err();
  return Error();
}

OnceCall::~OnceCall() {
  if (!thread_.joinable()) return;
  // The last reference may be the one the thread itself drops on its way out.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool OnceCall::Stop() {
  std::function<void()> on_stop;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::kPending) return false;
    state_ = State::kStopped;
    fn_ = nullptr;
    on_stop = std::move(on_stop_);
  }
  if (on_stop) on_stop();
  return true;
}

bool OnceCall::StopAndWait() {
  bool stopped = Stop();
  std::unique_lock lock(mu_);
  if (runner_ == std::this_thread::get_id()) return stopped;
  finished_.wait(lock, [this] { return state_ != State::kRunning; });
  return stopped;
}

bool OnceCall::Claim() {
  std::lock_guard lock(mu_);
  if (state_ != State::kPending) return false;
  state_ = State::kRunning;
  on_stop_ = nullptr;
  return true;
}

void OnceCall::Execute() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    runner_ = std::this_thread::get_id();
    fn = std::move(fn_);
  }
  if (fn) fn();
  // What the function captured is released before anyone waiting is told it has returned.
  fn = nullptr;
  std::lock_guard lock(mu_);
  state_ = State::kDone;
  runner_ = std::thread::id();
  finished_.notify_all();
}

void OnceCall::RunHere() {
  if (Claim()) Execute();
}

void OnceCall::RunOnOwnThread() {
  if (!Claim()) return;
  std::thread thread([self = shared_from_this()]() mutable {
    self->Execute();
    self.reset();
  });
  std::lock_guard lock(mu_);
  thread_ = std::move(thread);
}

}  // namespace detail

int detail::SelectSources(const Waitable* const* sources, size_t n) {
  assert(n > 0);
  detail::PointList points(n);
  for (size_t i = 0; i < n; ++i) points.data()[i] = &detail::SelectAccess::Point(*sources[i]);
  return detail::SelectPoints(points.data(), n);
}

int Select(std::initializer_list<const Waitable*> sources) {
  return detail::SelectSources(sources.begin(), sources.size());
}

Result<int> detail::SelectSources(const Context& ctx, const Waitable* const* sources, size_t n) {
  // A context that can never be done is left out rather than waited on: its Done event is
  // shared by every such context of the process.
  const size_t first = detail::CanBeDone(ctx) ? 1 : 0;
  detail::PointList points(n + first);
  if (first) points.data()[0] = &detail::SelectAccess::Point(ctx.Done());
  for (size_t i = 0; i < n; ++i) {
    points.data()[first + i] = &detail::SelectAccess::Point(*sources[i]);
  }
  int ready = detail::SelectPoints(points.data(), n + first);
  if (first && ready == 0) return Fail(ctx.Err());
  return ready - static_cast<int>(first);
}

Result<int> Select(const Context& ctx, std::initializer_list<const Waitable*> sources) {
  return detail::SelectSources(ctx, sources.begin(), sources.size());
}

void Event::Wait() const { Select({this}); }

Error Event::Wait(const Context& ctx) const { return ErrorOf(Select(ctx, {this})); }

}  // namespace vls::base
