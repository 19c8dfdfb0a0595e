#include "base/context.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace vls::base {
namespace detail {

// The cancellation of one cancellable context, shared by its Context copies, its CancelFunc and
// its parent (until it is done; the child holds its parent only weakly). Lock order: a state's
// mutex is never held while another state's is taken; cancelling a tree therefore takes one mutex
// at a time.
class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  explicit CancelState(std::optional<Time> deadline) : deadline_(deadline) {}
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  ~CancelState() {
    // Only a state that is not done can be dropped with its deadline armed (nobody can observe
    // it any more): give the timer slot back at once.
    if (deadline_call_) deadline_call_->Stop();
  }

  const Event& done() const { return done_; }
  const std::optional<Time>& deadline() const { return deadline_; }

  Error Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

  // Registers `child` so that it is cancelled with this state; a child of a done state is
  // cancelled at once instead.
  void Adopt(const std::shared_ptr<CancelState>& child) {
    Error err;
    {
      std::lock_guard lock(mu_);
      if (!err_) {
        uint64_t id = next_id_++;
        children_.emplace(id, child);
        // Written before the child is visible to anyone else, read only by the child.
        child->parent_ = weak_from_this();
        child->id_in_parent_ = id;
        return;
      }
      err = err_;
    }
    child->Cancel(err);
  }

  // Keeps `call` to be started, on its own thread, when this state is done (at once when it is
  // done already).
  void AddHook(const std::shared_ptr<OnceCall>& call) {
    {
      std::lock_guard lock(mu_);
      if (!err_) {
        uint64_t id = next_id_++;
        call->SetOnStop([weak = weak_from_this(), id] {
          if (auto state = weak.lock()) state->Forget(id);
        });
        hooks_.emplace(id, call);
        return;
      }
    }
    call->RunOnOwnThread();
  }

  // Keeps the call that ends the context at its deadline; stops it when the context is done
  // already.
  void SetDeadlineCall(std::shared_ptr<OnceCall> call) {
    {
      std::lock_guard lock(mu_);
      if (!err_) {
        deadline_call_ = std::move(call);
        return;
      }
    }
    call->Stop();
  }

  // Ends the context with `err`, unless it is done already: closes Done, cancels the children
  // with the same error, starts the hooks, gives back the deadline's timer slot and leaves the
  // parent.
  void Cancel(const Error& err) {
    std::map<uint64_t, std::shared_ptr<CancelState>> children;
    std::map<uint64_t, std::shared_ptr<OnceCall>> hooks;
    std::shared_ptr<OnceCall> deadline_call;
    {
      std::lock_guard lock(mu_);
      if (err_) return;
      err_ = err;
      // Under the mutex, so that whoever sees Done closed also sees the error.
      done_.Close();
      children.swap(children_);
      hooks.swap(hooks_);
      deadline_call = std::move(deadline_call_);
    }
    // Stop returns false when this very cancellation comes from the deadline: harmless.
    if (deadline_call) deadline_call->Stop();
    if (auto parent = parent_.lock()) parent->Forget(id_in_parent_);
    for (auto& [id, child] : children) child->Cancel(err);
    for (auto& [id, hook] : hooks) hook->RunOnOwnThread();
  }

 private:
  // Drops the registration `id` (a child that is done, a hook that was stopped).
  void Forget(uint64_t id) {
    std::lock_guard lock(mu_);
    children_.erase(id);
    hooks_.erase(id);
  }

  const std::optional<Time> deadline_;
  Event done_;

  mutable std::mutex mu_;
  Error err_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::shared_ptr<CancelState>> children_;
  std::map<uint64_t, std::shared_ptr<OnceCall>> hooks_;
  std::shared_ptr<OnceCall> deadline_call_;

  // Set by the parent's Adopt, before this state is shared. Weak, so that a parent that nobody
  // holds any more is freed with its children even when nobody cancelled them.
  std::weak_ptr<CancelState> parent_;
  uint64_t id_in_parent_ = 0;
};

// One link of a context chain; immutable once made.
struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  // The nearest cancellable state, this node's own or an ancestor's; null when the context can
  // never be done.
  std::shared_ptr<CancelState> cancel;
  const void* key = nullptr;  // non-null for a value node
  std::any value;
};

struct ContextAccess {
  static const std::shared_ptr<const ContextNode>& Node(const Context& ctx) { return ctx.node_; }
  static Context Make(std::shared_ptr<const ContextNode> node) { return Context(std::move(node)); }
  static CancelFunc MakeCancel(std::shared_ptr<CancelState> state) {
    return CancelFunc(std::move(state));
  }
  static CancelState* State(const Context& ctx) {
    return ctx.node_ ? ctx.node_->cancel.get() : nullptr;
  }
  static void Cancel(const CancelFunc& cancel, const Error& err) {
    if (cancel.state_) cancel.state_->Cancel(err);
  }
};

Context WithAnyValue(const Context& parent, const void* key, std::any value) {
  const auto& node = ContextAccess::Node(parent);
  return ContextAccess::Make(std::make_shared<const ContextNode>(
      ContextNode{node, node ? node->cancel : nullptr, key, std::move(value)}));
}

bool CanBeDone(const Context& ctx) { return ContextAccess::State(ctx) != nullptr; }

namespace {

const Event& NeverDone() {
  // Never destroyed: waits on the background context may run until the end of the process.
  static const Event* never = new Event();
  return *never;
}

// A cancellable child of `parent` whose own deadline is `deadline` (if any).
std::pair<Context, CancelFunc> NewChild(const Context& parent, std::optional<Time> deadline) {
  const auto& node = ContextAccess::Node(parent);
  auto state = std::make_shared<CancelState>(deadline);
  if (node && node->cancel) node->cancel->Adopt(state);
  Context ctx = ContextAccess::Make(
      std::make_shared<const ContextNode>(ContextNode{node, state, nullptr, {}}));
  return {std::move(ctx), ContextAccess::MakeCancel(std::move(state))};
}

}  // namespace
}  // namespace detail

const Event& Context::Done() const {
  detail::CancelState* state = detail::ContextAccess::State(*this);
  return state ? state->done() : detail::NeverDone();
}

Error Context::Err() const {
  detail::CancelState* state = detail::ContextAccess::State(*this);
  return state ? state->Err() : Error();
}

std::optional<Time> Context::Deadline() const {
  detail::CancelState* state = detail::ContextAccess::State(*this);
  return state ? state->deadline() : std::nullopt;
}

const std::any* Context::FindValue(const void* key) const {
  for (const detail::ContextNode* node = node_.get(); node; node = node->parent.get()) {
    if (node->key == key) return &node->value;
  }
  return nullptr;
}

void CancelFunc::operator()() const { detail::ContextAccess::Cancel(*this, ErrCanceled); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return detail::NewChild(parent, parent.Deadline());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Time deadline,
                                            const Clock& clock) {
  std::optional<Time> inherited = parent.Deadline();
  if (inherited && !deadline.Before(*inherited)) return WithCancel(parent);

  auto [ctx, cancel] = detail::NewChild(parent, deadline);
  Duration remaining = deadline.Sub(clock.Now());
  if (remaining <= Duration::zero()) {
    detail::ContextAccess::Cancel(cancel, ErrDeadlineExceeded);
    return {std::move(ctx), std::move(cancel)};
  }
  // The timer holds the state weakly: a context nobody holds any more has nothing to cancel.
  std::weak_ptr<detail::CancelState> weak = detail::ContextAccess::Node(ctx)->cancel;
  auto call = detail::ScheduleCall(
      detail::ClockAccess::Scheduler(clock), remaining,
      [weak] {
        if (auto state = weak.lock()) state->Cancel(ErrDeadlineExceeded);
      },
      /*own_thread=*/false);
  detail::ContextAccess::Node(ctx)->cancel->SetDeadlineCall(std::move(call));
  return {std::move(ctx), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           const Clock& clock) {
  return WithDeadline(parent, clock.Now().Add(timeout), clock);
}

Context WithoutCancel(const Context& parent) {
  const auto& node = detail::ContextAccess::Node(parent);
  if (!node) return parent;
  return detail::ContextAccess::Make(
      std::make_shared<const detail::ContextNode>(detail::ContextNode{node, nullptr, nullptr, {}}));
}

StopFunc AfterFunc(const Context& ctx, std::function<void()> fn) {
  auto call = std::make_shared<detail::OnceCall>(std::move(fn));
  if (detail::CancelState* state = detail::ContextAccess::State(ctx)) state->AddHook(call);
  return StopFunc(std::move(call));
}

}  // namespace vls::base
