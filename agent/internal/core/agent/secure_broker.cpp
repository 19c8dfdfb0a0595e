// The desktop broker of one session (secure_desktop.hpp).
#include <memory>
#include <optional>
#include <thread>

#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/session/secure/secure_checks.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"

namespace vls::core {
namespace {

using session::DesktopReply;
using session::DesktopRequest;

DesktopReply answer(std::string_view text) {
  DesktopReply reply;
  reply.error = std::string(text);
  return reply;
}

// The operations that drive the PC.
bool drives(std::string_view op) {
  return op == "input" || op == "release" || op == "dinput" || op == "drelease";
}

// The request as its bytes would be read again: the helper's own check is not trusted.
bool wellFormed(const DesktopRequest& request) {
  base::Result<std::string> json = base::json::Marshal(request);
  return json && session::parseDesktopRequest(*json).has_value();
}

// Only `last_` changes between calls, and without a lock, as requests come one at a time. Host,
// context, target and logger are copies; the worker is borrowed.
class broker {
 public:
  broker(const secureHost& host, const base::Context& ctx, secureWorkerProcess* worker,
         const secureTarget& target, brokerEnd end, bool control, const logging::Logger& log)
      : host_(host),
        ctx_(ctx),
        worker_(worker),
        target_(target),
        end_(std::move(end)),
        control_(control),
        log_(log) {}

  DesktopReply operator()(const DesktopRequest& request) {
    if (ctx_.Err() || !worker_) return answer(kSecureDesktopUnavailable);
    // Checked on every request, since the user may log off or the console may move while the
    // session runs. `end_` is called again for each later request that fails here until the
    // context ends.
    if (!target_.current(*host_.system.sessions, *host_.system.tokens)) {
      end_(false);
      return answer(kTextSessionChanged);
    }
    if (!wellFormed(request)) return answer(kTextInvalidRequest);
    // Exactly one of the two members may be set; both or neither ends in the invalid answer below.
    if (request.sas && !request.worker) return secureAttention();
    if (request.worker && !request.sas) return forward(*request.worker);
    return answer(kTextInvalidRequest);
  }

 private:
  DesktopReply secureAttention() {
    if (!control_) return answer(kTextControlRefused);
    const base::Duration now = host_.clock->Monotonic();
    // A refusal here leaves `last_` alone: after a request accepted at 0 s, one at 1.5 s is
    // refused and one at 2 s passes, as 2 < 2 is false.
    if (last_ && now - *last_ < kSASInterval) return answer(kTextTooSoon);
    // Counted even when a later step fails.
    last_ = now;

    // The worker is asked first so that a stop by the user is noticed before anything is sent;
    // unlike in `forward`, the worker's own error also refuses the request.
    base::Result<session::SecureResponse> status = worker_->Call(ctx_, {.op = "status"});
    if (status && status->terminated) end_(true);
    if (!status || status->terminated || !status->error.empty()) {
      return answer(kSecureDesktopUnavailable);
    }

    // The result outlives the wait when the session ends first, and is dropped with the queue.
    auto result = std::make_shared<base::Queue<base::Error>>(1);
    // The thread is detached and may outlive this broker, hence the copies instead of `this`. With
    // one slot and one result, TrySend finds room.
    std::thread([host = host_, log = log_, target = target_, result] {
      (void)result->TrySend(sendSecureAttention(host, log, target));
    }).detach();
    base::Result<int> woke = base::Select(ctx_, {result.get()});
    std::optional<base::Error> sent = woke ? result->TryReceive() : std::nullopt;
    // An empty optional means the wait ended without a result, not that nothing was sent: the
    // thread may still finish. A present but empty error means success.
    if (!sent) return answer(kTextSessionOver);
    if (*sent) return answer(sent->message());
    log_.Info("Ctrl+Alt+Suppr envoyé à distance", {logging::Uint("session_windows", target_.sid)});
    DesktopReply reply;
    reply.sent = true;
    return reply;
  }

  DesktopReply forward(const session::SecureRequest& request) {
    if (session::ValidateSecureRequest(request)) return answer(kTextInvalidRequest);
    if (drives(request.op) && !control_) return answer(kTextControlRefused);
    base::Result<session::SecureResponse> response = worker_->Call(ctx_, request);
    if (!response) return answer(kSecureDesktopUnavailable);
    // `terminated` is read before the response is moved out. The worker's own error, such as
    // "stale_desktop", stays in `reply.worker` and leaves `reply.error` empty.
    if (response->terminated) end_(true);
    DesktopReply reply;
    reply.worker = std::move(*response);
    return reply;
  }

  const secureHost host_;
  const base::Context ctx_;
  secureWorkerProcess* const worker_;
  const secureTarget target_;
  const brokerEnd end_;
  const bool control_;
  const logging::Logger log_;
  std::optional<base::Duration> last_;  // the last accepted Ctrl+Alt+Del request
};

}  // namespace

session::DesktopHandler secureBrokerHandler(const secureHost& host, const base::Context& ctx,
                                            secureWorkerProcess* worker, const secureTarget& target,
                                            brokerEnd end, bool control,
                                            const logging::Logger& log) {
  auto state = std::make_shared<broker>(host, ctx, worker, target, std::move(end), control, log);
  // Copies of the handler share one broker, so they share its interval too.
  return [state](const DesktopRequest& request) { return (*state)(request); };
}

}  // namespace vls::core
