/*
 * Picks where a session runs from the runner's `machine` flag and, for the service, the state of
 * the console, and carries the in-process run through to its end. Refusals and failures come back
 * as a `runnerOutcome`, and a missing direct link only costs the session its direct path.
 */
#include "agent/internal/core/agent/local_session.hpp"

#include "agent/internal/core/agent/console_identity.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/session/transport/direct_link.hpp"

namespace vls::core {

base::Result<std::unique_ptr<session::Link>> newDirectLink(
    const std::vector<std::string>& stunURLs) {
  // Never destroyed: a link may still be closing while the process exits.
  static session::webrtc::Stack& stack = *session::webrtc::NewStack().release();
  return session::newDirectLink(stack, stunURLs, false);
}

std::unique_ptr<session::Link> directLink(const logging::Logger& log, const directLinkFactory& make,
                                          const std::vector<std::string>& stunURLs) {
  // Checked before the factory is called: `newDirectLink` fails on an empty list, which would log
  // a warning for a session that simply has no STUN server.
  if (stunURLs.empty()) return nullptr;
  base::Result<std::unique_ptr<session::Link>> link =
      make ? make(stunURLs) : newDirectLink(stunURLs);
  if (!link) {
    log.Warn("connexion directe indisponible", {logging::Err("err", link.error())});
    return nullptr;
  }
  return std::move(*link);
}

runnerOutcome runLocalSession(const localRunner& runner, const base::Context& ctx,
                              const sessionRequest& request) {
  if (runner.machine) {
    const loginScreen console = loginScreenSession(*runner.service->system.sessions);
    if (console.nobodyLoggedOn) return runLoginScreen(runner, ctx, console.session_id, request);
    return runHelperSession(runner, ctx, request);
  }
  base::Result<localStart> started = runner.engine->start(request.params);
  if (!started) return {"", kOutcomeFailed, started.error()};
  // An accepted decision without a session counts as a failure. The cast needs `Decision` to keep
  // the numbers of the outcome codes: kRefused is 1, kOutcomeDeclined.
  if (started->decision != session::Decision::kAccepted || !started->session) {
    const int code = started->decision == session::Decision::kAccepted
                         ? kOutcomeFailed
                         : static_cast<int>(started->decision);
    return {"", code, {}};
  }
  localSession& session = *started->session;
  // The code stays kOutcomeRan although nothing streamed, because the session had been accepted;
  // `err` carries the cause.
  if (base::Error err = request.accept ? request.accept() : base::Error()) {
    session.close();
    return {"", kOutcomeRan, err};
  }
  std::unique_ptr<session::Link> link =
      directLink(runner.log, runner.makeDirectLink, request.stunURLs);
  static const config::CertPool kNoPool;
  std::string reason = session.relay(ctx, request.streamURL, request.pool ? *request.pool : kNoPool,
                                     request.streamToken, link.get());
  session.close();
  // Only after relay has returned, since the session was lent this link as a raw pointer.
  if (link) link->Close();
  return {reason, kOutcomeRan, {}};
}

}  // namespace vls::core
