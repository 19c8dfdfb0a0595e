/*
 * Turns a desktop request into checked JSON and gets its answer, from a handler called in place or
 * over the helper pipe. In pipe mode the calling thread writes and waits, while the reader's
 * thread passes messages to deliver, which updates the flags or queues the reply that wakes the
 * caller. Replies carry no number: call_mu_ keeps a single request in flight, and state_mu_ orders
 * deliveries against the close. A close is final.
 */
#include "agent/internal/session/secure/desktop_pipe.hpp"

#include <utility>

#include "base/json.hpp"

namespace vls::session {

const base::Error errDesktopPipeClosed = base::New("canal de bureau fermé");
const base::Error errSecureUnavailable = base::New("bureau sécurisé indisponible");
const base::Error errDesktopCallTimedOut = base::New("délai du bureau sécurisé dépassé");

DesktopPipe::DesktopPipe(lockedWriter& w, const base::Clock& clock) : w_(&w), clock_(&clock) {}

// The writer and clock stay null here; call must branch to direct_ before callPipe, which uses
// both.
DesktopPipe::DesktopPipe(DesktopHandler handler, bool sas) : direct_(std::move(handler)) {
  ready_ = true;
  sas_ = sas;
}

DesktopOutcome DesktopPipe::call(const std::optional<SecureRequest>& request, bool sas) {
  std::lock_guard call(call_mu_);
  // Tested before ready(), which a close also clears: the other order would report a closed pipe
  // as an unavailable desktop.
  if (closed()) return {{}, errDesktopPipeClosed};
  if (!ready()) return {{}, errSecureUnavailable};
  DesktopRequest desktopRequest{request, sas};
  base::Result<std::string> json = base::json::Marshal(desktopRequest);
  if (!json) return {{}, json.error()};
  // The same check as the service's, so that nothing it would refuse is sent.
  base::Result<DesktopRequest> checked = parseDesktopRequest(*json);
  if (!checked) return {{}, checked.error()};
  if (direct_) return withReplyError(direct_(*checked));
  return callPipe(*json);
}

DesktopOutcome DesktopPipe::callPipe(const std::string& json) {
  if (base::Error err = w_->writeTimed(helper_kind::kDesktopRequest, json, kDesktopCallTimeout)) {
    close();
    return {{}, err};
  }
  // Started after the write, which has its own limit, so a call may take about 3 s + 3 s.
  base::Timer timer = clock_->NewTimer(kDesktopCallTimeout);
  enum class Ready { kReply, kClosed, kTimer };
  switch (base::Select<Ready>(
      {{Ready::kReply, &replies_}, {Ready::kClosed, &done_}, {Ready::kTimer, &timer}})) {
    case Ready::kReply:
      break;
    case Ready::kClosed:
      return {{}, errDesktopPipeClosed};
    case Ready::kTimer:
      // Closed because a late reply would otherwise be taken as the answer to the next request.
      close();
      return {{}, errDesktopCallTimedOut};
  }
  std::optional<std::string> payload = replies_.TryReceive();
  if (!payload) return {{}, errDesktopPipeClosed};  // only close drains the queue
  base::Result<DesktopReply> reply = base::json::Unmarshal<DesktopReply>(*payload);
  if (!reply) {
    close();
    return {{}, reply.error()};
  }
  return withReplyError(std::move(*reply));
}

DesktopOutcome DesktopPipe::withReplyError(DesktopReply reply) {
  // Built before the reply is moved, since it reads the reply's text.
  base::Error err = reply.error.empty() ? base::Error() : base::New(reply.error);
  return {std::move(reply), std::move(err)};
}

WorkerOutcome DesktopPipe::worker(const SecureRequest& request) {
  DesktopOutcome outcome = call(request, false);
  // An error of the call itself takes precedence over the worker's code.
  if (!outcome.err && !outcome.reply.worker.error.empty()) {
    outcome.err = base::New(outcome.reply.worker.error);
  }
  return {std::move(outcome.reply.worker), std::move(outcome.err)};
}

bool DesktopPipe::deliver(char kind, std::string_view payload) {
  if (kind == helper_kind::kDesktop) {
    base::Result<protocol::ServiceMessage> info = protocol::ParseAgentService(payload);
    // An unreadable announcement still counts as taken and leaves the flags as they were.
    if (!info || info->t != "desktop") return true;
    {
      // The closed test and both writes share the lock that close takes, so an announcement cannot
      // make a closed pipe ready again.
      std::lock_guard state(state_mu_);
      if (closed()) return true;
      ready_ = info->secure;
      sas_ = info->sas;
    }
    // Called after the lock is released, so the callback may close the pipe without deadlock.
    if (onInfo) onInfo(*info);
    return true;
  }
  if (kind == helper_kind::kDesktopReply) {
    std::lock_guard state(state_mu_);
    if (closed()) return true;
    // A second answer to one request: the two ends no longer agree on which is which.
    if (!replies_.TrySend(std::string(payload))) closeLocked();
    return true;
  }
  return false;
}

void DesktopPipe::close() {
  std::lock_guard state(state_mu_);
  closeLocked();
}

void DesktopPipe::closeLocked() {
  ready_ = false;
  sas_ = false;
  // Signalled last, so that a caller it wakes finds both flags already cleared.
  done_.Close();
}

}  // namespace vls::session
