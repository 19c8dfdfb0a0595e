// Contexts: cancellation, deadlines and request-scoped values handed down a tree of work.
//
// A `Context` is a cheap, copyable, immutable handle; copies share one state, and any thread may
// use one. Every blocking operation of the agent takes a context and returns promptly, with the
// context's error, once it is done.
//
//   auto [ctx, cancel] = WithCancel(parent);
//   auto timed = WithTimeout(ctx, 15s, clock);     // done after 15 s on `clock`, or with ctx
//   if (Error err = Sleep(timed, clock, 2s)) ...    // ErrCanceled / ErrDeadlineExceeded
//   cancel();
//
// Rules of the tree:
// - a child is done when its parent is done, with the parent's error; a child of a done parent
//   is born done;
// - cancelling a child never touches its parent or its siblings;
// - a parent holds each cancellable child until that child is done (its cancel function called,
//   its deadline passed, or its parent done), so call the cancel function when the work ends,
//   as in Go: until then the registration, and the deadline's timer slot, stay in place.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::base {

// The error of a context ended by its cancel function (or by a parent's).
inline const Error ErrCanceled = New("context canceled");
// The error of a context whose deadline has passed.
inline const Error ErrDeadlineExceeded = New("context deadline exceeded");

namespace detail {
struct ContextNode;
class CancelState;
struct ContextAccess;
}  // namespace detail

// The key of a context value holding a T. Keys are compared by identity (their address), never
// by name, so two packages cannot clash; declare each key once:
//   inline const ContextKey<std::string> kRequestIdKey{"request_id"};
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class Context {
 public:
  // The background context: never done, no deadline, no values (Go's context.Background()).
  Context() = default;

  // Closed once the context is done. The reference stays valid while this Context (or a copy of
  // it) lives. A context that can never be done returns an event that is never closed.
  const Event& Done() const;
  // No error while the context is live; once Done() is closed, ErrCanceled or
  // ErrDeadlineExceeded (the first of them that ended it, or one of its ancestors).
  Error Err() const;
  // The instant at which the context will be done by itself, when it has one (the earliest of
  // its own and its ancestors').
  std::optional<Time> Deadline() const;

  // The value stored under `key` by this context or the nearest ancestor that has one, or null.
  // The pointer stays valid while this Context (or a copy of it) lives.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    const std::any* value = FindValue(&key);
    return value ? std::any_cast<T>(value) : nullptr;
  }

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<const detail::ContextNode> node) : node_(std::move(node)) {}
  const std::any* FindValue(const void* key) const;

  std::shared_ptr<const detail::ContextNode> node_;  // null: the background context
};

// Ends a context made by WithCancel, WithDeadline or WithTimeout, with ErrCanceled unless it is
// done already. Safe to call from any thread, any number of times; copies cancel the same
// context. A default-constructed CancelFunc does nothing.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend struct detail::ContextAccess;
  explicit CancelFunc(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

inline Context Background() { return Context(); }

// A child that is done when its cancel function is called or when `parent` is done.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// A child that is also done, with ErrDeadlineExceeded, when `clock` reaches `deadline`. The
// timer runs on `clock`, so a FakeClock drives it; a deadline already passed gives a context
// born done. When the parent's deadline comes first the child simply keeps the parent's.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Time deadline,
                                            const Clock& clock = SystemClock());
// WithDeadline at `clock.Now() + timeout`.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           const Clock& clock = SystemClock());

// A context that keeps the values of `parent` but is never done and has no deadline: for work
// that must finish even when the request that started it is cancelled.
Context WithoutCancel(const Context& parent);

namespace detail {
Context WithAnyValue(const Context& parent, const void* key, std::any value);
// False for a context that can never be done (background, WithoutCancel and their values):
// waits then need not register on its Done event.
bool CanBeDone(const Context& ctx);
}  // namespace detail

// A child that carries `value` under `key`, hiding any value the parent holds under that key.
// Values are immutable once stored; the child is done exactly when `parent` is.
template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, std::type_identity_t<T> value) {
  return detail::WithAnyValue(parent, &key, std::any(std::move(value)));
}

// Arranges for `fn` to run on a thread of its own once `ctx` is done (at once, when it is done
// already); `fn` runs at most once. The returned stop keeps `fn` from running: it returns true
// when it prevented the call, false when `fn` has already started (or was stopped before), as
// Go's context.AfterFunc. Dropping the handle does not stop `fn`. Before destroying what `fn`
// uses, call `stop.StopAndWait()`, which also waits for a call already under way. A context
// that can never be done never runs `fn`.
StopFunc AfterFunc(const Context& ctx, std::function<void()> fn);

}  // namespace vls::base
