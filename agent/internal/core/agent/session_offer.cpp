/*
 * Takes one remote-control offer from its receipt to the last message about it on the gateway
 * link. onSessionOffer holds the gates that need no session, then handle prepares the request and
 * blocks in the runner. The outcome code picks one of two ends: answer for a session that did not
 * run, finish for one that did. ACCEPTED is sent from inside the runner through a callback, which
 * is why handle itself sends no positive response.
 */
#include "agent/internal/core/agent/session_offer.hpp"

#include <algorithm>

#include "agent/internal/core/agent/consent_rule.hpp"
#include "agent/internal/core/agent/grant.hpp"
#include "agent/internal/core/agent/offer_params.hpp"
#include "agent/internal/core/agent/stream_url.hpp"

namespace vls::core {
namespace {

namespace reason = session::end_reason;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // The separator depends on what was written so far: an empty list gives an empty string, and
    // "A" with "B" gives "A,B".
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

// An unset error gives "", so a failure that carries no error is still logged and answered, with
// an empty text.
std::string textOf(const base::Error& err) { return err ? err.message() : std::string(); }

}  // namespace

base::Error sessionOffers::respond(const base::Context& ctx, GatewayLink& link,
                                   const std::string& sessionId, agentv1::SessionDecision decision,
                                   const std::string& detail) {
  agentv1::Envelope envelope;
  agentv1::SessionResponse* response = envelope.mutable_session_response();
  response->set_session_id(sessionId);
  response->set_decision(decision);
  response->set_detail(detail);
  return link.send(ctx, std::move(envelope));
}

void sessionOffers::onSessionOffer(const base::Context& ctx, GatewayLink& link,
                                   const agentv1::SessionOffer& offer) {
  // One copy serves the whole offer: a floor changed while the session runs does not alter the
  // reboot check in finish.
  const agentv1::LocalFloor floor = deps_.floor();
  if (floor.disable_remote_desktop()) {
    deps_.basics.log.Info("prise en main refusée : désactivée par le plancher local",
                          {logging::Str("session_id", offer.session_id())});
    (void)respond(ctx, link, offer.session_id(), agentv1::SESSION_DECISION_LOCAL_POLICY,
                  kLocalPolicyDetail);
    return;
  }
  // Only the offer that took the flag may release it. The BUSY path returns without releaseBusy,
  // which would otherwise free the flag under its current holder.
  if (!deps_.takeBusy()) {
    (void)respond(ctx, link, offer.session_id(), agentv1::SESSION_DECISION_BUSY, "");
    return;
  }
  handle(ctx, link, offer, floor);
  deps_.releaseBusy();
}

void sessionOffers::handle(const base::Context& ctx, GatewayLink& link,
                           const agentv1::SessionOffer& offer, const agentv1::LocalFloor& floor) {
  const AgentBasics& basics = deps_.basics;
  const std::string& id = offer.session_id();
  // The grant lookup is passed as a callable, so the grant and the console identity are read only
  // if consentRule asks for them.
  const consentOutcome consent = consentRule(floor, offer, basics.machine, [&] {
    return hasReconnectGrant(offer.reconnect_session_id(), offer.technician_name(),
                             deps_.screenIdentity, basics.paths, *basics.clock);
  });
  if (consent.grantUsed) {
    basics.log.Info("reprise sans nouvel accord",
                    {logging::Str("session_id", id),
                     logging::Str("session_origine", offer.reconnect_session_id())});
  }
  // One filtered list serves the log, the start parameters and the reboot check in finish. With
  // CONTROL_INPUT and REBOOT offered and disable_reboot set, caps holds just CONTROL_INPUT.
  std::vector<std::string> caps = filterCapabilities(offer.capabilities(), floor);
  basics.log.Info(
      "offre de prise en main",
      {logging::Str("session_id", id), logging::Str("technicien", offer.technician_name()),
       logging::Bool("contrôle", hasControl(offer.capabilities())),
       logging::Bool("consentement", consent.asked), logging::Str("capacités", joined(caps))});
  const config::State state = link.state();

  base::Result<std::string> url = streamURL(state.gateway_url, id);
  // Checked before the session is registered or accepted, so there is nothing to undo. An id such
  // as ".." ends here as HELPER_FAILED, with the error's text as the detail.
  if (!url) {
    answer(ctx, link, id, {"", kOutcomeFailed, url.error()});
    return;
  }
  sessionRequest request;
  request.sessionId = id;
  request.streamURL = *url;
  request.streamToken = offer.stream_token();
  request.pool = &link.pool();
  // Whoever is at the console when the session is accepted is the person a resume grant may
  // later stand for; the console can change hands before the session ends.
  std::string consented;
  // The callback refers to ctx, link and consented, so the runner may call it only until deps_.run
  // returns. The identity is read before the send, so consented is set even when sending ACCEPTED
  // fails.
  request.accept = [this, &ctx, &link, &consented, id] {
    if (deps_.basics.machine) consented = deps_.screenIdentity();
    return respond(ctx, link, id, agentv1::SESSION_DECISION_ACCEPTED, "");
  };
  request.params = startParams(offer, floor, state.display_name, consent.asked, caps);
  request.stunURLs.assign(offer.stun_urls().begin(), offer.stun_urls().end());

  auto [sessionCtx, cancel] = base::WithTimeout(ctx, kSessionLimit, *basics.clock);
  // Registered before the runner starts, so that a SessionClose arriving early in the run already
  // finds the cancel function.
  deps_.addSession(id, cancel);
  runnerOutcome outcome = deps_.run(sessionCtx, request);
  if (outcome.code == kOutcomeRan) {
    finish(link, offer, floor, caps, consent.grantUsed, consented, outcome.reason);
  } else {
    answer(ctx, link, id, outcome);
  }
  // Removed while the busy flag is still held. After its release another offer with the same id
  // could have registered, and this call would drop the new entry.
  deps_.removeSession(id);
  cancel();
}

void sessionOffers::answer(const base::Context& ctx, GatewayLink& link, const std::string& id,
                           const runnerOutcome& outcome) {
  switch (outcome.code) {
    case kOutcomeDeclined:
      (void)respond(ctx, link, id, agentv1::SESSION_DECISION_DECLINED, "");
      return;
    case kOutcomeTimedOut:
      (void)respond(ctx, link, id, agentv1::SESSION_DECISION_CONSENT_TIMEOUT, "");
      return;
    case kOutcomeNoUser:
      deps_.basics.log.Info(
          "prise en main refusée : personne n'est connecté pour donner son accord",
          {logging::Str("session_id", id)});
      (void)respond(ctx, link, id, agentv1::SESSION_DECISION_NO_INTERACTIVE_USER, "");
      return;
    // kOutcomeFailed and codes without a case of their own end here, so an unknown code such as 9
    // still gets an answer.
    default:
      deps_.basics.log.Warn(
          "échec du helper de prise en main",
          {logging::Str("session_id", id), logging::Str("erreur", textOf(outcome.err))});
      (void)respond(ctx, link, id, agentv1::SESSION_DECISION_HELPER_FAILED, textOf(outcome.err));
      return;
  }
}

void sessionOffers::finish(GatewayLink& link, const agentv1::SessionOffer& offer,
                           const agentv1::LocalFloor& floor, const std::vector<std::string>& caps,
                           bool grantUsed, const std::string& consented, std::string endReason) {
  const AgentBasics& basics = deps_.basics;
  const std::string& id = offer.session_id();
  if (endReason.empty()) endReason = reason::kAgentClosed;
  // Must precede the writes below: the old and the new grant use the same file, so a later removal
  // would delete the one just written.
  if (grantUsed) removeReconnectGrant(basics.paths);

  const bool mayReboot = endReason == reason::kDeviceReboot && basics.machine &&
                         !floor.disable_reboot() &&
                         std::find(caps.begin(), caps.end(), kCapReboot) != caps.end();
  // From here on a reboot that is not allowed counts as AGENT_CLOSED. In the service,
  // DEVICE_REBOOT with disable_reboot set therefore reaches the resume branch below and can leave
  // a "network" grant, not a "reboot" one.
  if (endReason == reason::kDeviceReboot && !mayReboot) endReason = reason::kAgentClosed;

  base::Error grantErr;
  if (mayReboot) {
    grantErr =
        writeReconnectGrant(basics.paths, *basics.clock, id, offer.technician_name(), consented);
  } else if (basics.machine && endReason != reason::kUserTerminated &&
             endReason != reason::kWindowsLogon) {
    // Someone else at the console now never inherits the consent: no grant then.
    if (!consented.empty() && deps_.screenIdentity() == consented) {
      grantErr =
          writeResumeGrant(basics.paths, *basics.clock, id, offer.technician_name(), consented);
    }
  }
  // A failed write is only logged, as the close and the restart do not depend on it.
  if (grantErr) {
    basics.log.Warn("autorisation de reprise non écrite",
                    {logging::Str("erreur", textOf(grantErr))});
  }

  basics.log.Info("prise en main terminée",
                  {logging::Str("session_id", id), logging::Str("raison", endReason)});
  {
    // Its own 5 s, so that the close is tried even when the connection's context has ended.
    auto [closeCtx, release] =
        base::WithTimeout(base::Background(), kSessionCloseTimeout, *basics.clock);
    agentv1::Envelope envelope;
    agentv1::SessionClose* close = envelope.mutable_session_close();
    close->set_session_id(id);
    close->set_reason(endReason);
    (void)link.send(closeCtx, std::move(envelope));
    release();
  }

  if (!mayReboot) return;
  // Asked for after the close was sent, so that the gateway is told the reason before the restart
  // delay begins.
  if (base::Error err = deps_.rebootDevice(kRebootNotice, kRebootMessage)) {
    basics.log.Warn("redémarrage refusé par le système", {logging::Str("erreur", textOf(err))});
    return;
  }
  basics.log.Info("redémarrage du poste dans 30 s (demande du technicien)",
                  {logging::Str("session_id", id)});
}

}  // namespace vls::core
