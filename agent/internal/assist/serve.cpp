// The one offer of a run: the consent, the decision sent back, then the session and its stream
// until the first end.
#include <mutex>

#include "agent/internal/assist/client.hpp"
#include "agent/internal/assist/control.hpp"
#include "agent/internal/assist/offer.hpp"
#include "agent/internal/assist/texts.hpp"
#include "agent/internal/session/session_for_relay.hpp"
#include "agent/internal/session/transport/relay.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "base/task.hpp"

namespace vls::assist {
namespace {

std::string decisionName(session::Decision decision) {
  switch (decision) {
    case session::Decision::kAccepted:
      return "accepted";
    case session::Decision::kRefused:
      return "declined";
    case session::Decision::kTimedOut:
      return "timeout";
    default:
      return "failed";
  }
}

std::string_view refusalText(session::Decision decision) {
  if (decision == session::Decision::kRefused) return kTextDeclined;
  if (decision == session::Decision::kTimedOut) return kTextTimedOut;
  return kTextFailed;
}

}  // namespace

void Client::serve(const base::Context& ctx, controlLink& control,
                   const protocol::AssistedMessage& offer) {
  state(StateRequest, offer.technician);
  auto decide = [&](session::Decision decision) {
    control.write(ctx, protocol::AssistedMessage{.t = "decision",
                                                 .session_id = offer.session_id,
                                                 .decision = decisionName(decision)});
  };
  // An id that cannot be one segment of the stream's path is refused before any dialog.
  if (!streamURL(Base, offer.session_id)) {
    decide(session::Decision::kFailed);
    state(StateEnded, std::string(kTextFailed));
    return;
  }

  auto [s, decision] = start(ctx, startParams(offer, hostName()));
  if (ctx.Err()) {  // the run ended while consent was asked: nobody is left to tell
    if (s) s->Close();
    return;
  }
  decide(decision);
  if (decision != session::Decision::kAccepted || !s) {
    if (s) s->Close();
    state(StateEnded, std::string(refusalText(decision)));
    return;
  }
  state(StateActive, offer.technician);
  stream(ctx, control, offer, *s);
}

std::pair<std::shared_ptr<session::Session>, session::Decision> Client::start(
    const base::Context& ctx, const session::StartParams& params) {
  // The session's window decides by itself; the end of the run closes it (a window closed
  // without an answer is a refusal), so that no dialog outlives the run.
  struct shownUI {
    std::mutex mu;
    std::shared_ptr<session::uiHandle> handle;
  };
  auto shown = std::make_shared<shownUI>();
  session::SessionSeams seams = Seams;
  seams.startUI = [shown, ctx, inner = Seams.startUI](const session::uiRequest& request) {
    std::shared_ptr<session::uiHandle> handle = inner(request);
    std::lock_guard lock(shown->mu);
    shown->handle = handle;
    if (ctx.Err()) handle->stop();
    return handle;
  };
  base::StopFunc stopper = base::AfterFunc(ctx, [shown] {
    std::lock_guard lock(shown->mu);
    if (shown->handle) shown->handle->stop();
  });
  auto started = session::Start(params, System, std::move(seams));
  (void)stopper.StopAndWait();
  return started;
}

void Client::stream(const base::Context& ctx, controlLink& control,
                    const protocol::AssistedMessage& offer, session::Session& s) {
  base::Queue<std::string> reasons{1};
  base::TaskGroup relay(ctx);
  relay.Go("relais", [this, &offer, &s, &reasons](const base::Context& relayCtx) {
    session::SessionForRelay view(s);
    session::RelayOptions options{.dial = session::netpathRelayDial(*Dialer), .clock = Clock};
    (void)reasons.TrySend(session::Relay(relayCtx, *streamURL(Base, offer.session_id), Pool,
                                         offer.stream_token, view, nullptr, options));
  });
  // Cancels the relay and waits for its end; then the session ends.
  auto endWith = [&](const std::string& text) {
    relay.Cancel();
    relay.Wait();
    s.Close();
    state(StateEnded, text);
  };
  for (;;) {
    enum class Ready { kMessage, kRelay, kLost };
    base::Result<Ready> ready = base::Select<Ready>(ctx, {{Ready::kMessage, &control.messages()},
                                                          {Ready::kRelay, &reasons},
                                                          {Ready::kLost, &control.errors()}});
    if (!ready || *ready == Ready::kLost) return endWith(std::string(kTextLost));
    if (*ready == Ready::kRelay) {
      std::optional<std::string> reason = reasons.TryReceive();
      return endWith(endText(reason.value_or("")));
    }
    std::optional<protocol::AssistedMessage> message = control.messages().TryReceive();
    if (message && message->t == "close") return endWith(endText(message->reason));
    // Anything else, a second offer among them, is ignored.
  }
}

}  // namespace vls::assist
