// The broker of remote-control offers: answers each SessionOffer of the gateway, runs the
// accepted session through its runner and reports its end.
//
// For each offer, in order: the local floor, read afresh (LOCAL_POLICY when remote control is
// disabled, before anything else); the busy flag (BUSY when another session, a self-update or
// a certificate activation holds it); the consent rule; the capability filter; the start
// parameters and the stream URL; the session context (the connection's, bounded to 4 hours,
// cancelled by the gateway's SessionClose through the running-sessions map); the runner; and
// then either the SessionResponse of a session that did not run or, for one that ran, the
// grant clean-up and writes, the SessionClose (under its own 5 s, whatever became of the
// connection) and the restart the technician asked for.
//
// A grant written at the end is bound to the console identity read when the session was
// accepted: the "reboot" one always, the "network" one only while that same identity is still
// at the console (none once the console has changed hands or when it was unreadable).
//
// Threads: onSessionOffer runs on a task of its own per offer (the connection starts it) and
// blocks for the whole session; offers run concurrently, the busy flag lets one through.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/internal/core/agent/local_session.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"

namespace vls::core {

inline constexpr base::Duration kSessionLimit = std::chrono::hours(4);
inline constexpr base::Duration kSessionCloseTimeout = std::chrono::seconds(5);
inline constexpr base::Duration kRebootNotice = std::chrono::seconds(30);
inline constexpr const char* kRebootMessage =
    "ORVANE redémarre ce PC à la demande de votre technicien. Enregistrez votre travail : les "
    "programmes ouverts vont être fermés.";
inline constexpr const char* kLocalPolicyDetail = "prise en main désactivée sur ce poste";

// What the broker needs of the service; every function is set.
struct offerDeps {
  AgentBasics basics;  // layout (grants), logger, clock, service mode
  // The local floor as it stands now (never fails: what cannot be read is off).
  std::function<agentv1::LocalFloor()> floor;
  std::function<bool()> takeBusy;
  std::function<void()> releaseBusy;
  // The running-sessions map: an entry replaces one of the same id.
  std::function<void(const std::string& id, base::CancelFunc cancel)> addSession;
  std::function<void(const std::string& id)> removeSession;
  // The console's identity for resume grants (screenIdentity): read to match a grant, at the
  // acceptance and at the end of a session.
  std::function<std::string()> screenIdentity;
  // Where the session runs (runLocalSession).
  sessionRunner run;
  // Asks for the restart of the PC after the delay, showing the message (rebootDevice).
  std::function<base::Error(base::Duration delay, const std::string& message)> rebootDevice;
};

class sessionOffers final : public SessionBroker {
 public:
  explicit sessionOffers(offerDeps deps) : deps_(std::move(deps)) {}

  void onSessionOffer(const base::Context& ctx, GatewayLink& link,
                      const agentv1::SessionOffer& offer) override;

 private:
  // Everything after the busy flag was taken.
  void handle(const base::Context& ctx, GatewayLink& link, const agentv1::SessionOffer& offer,
              const agentv1::LocalFloor& floor);
  // The SessionResponse of a session that did not run (outcome code other than 0).
  void answer(const base::Context& ctx, GatewayLink& link, const std::string& id,
              const runnerOutcome& outcome);
  // The end of a session that ran: grants, SessionClose, restart. `consented` is the console
  // identity at the acceptance ("" when the runner never accepted or outside the service).
  void finish(GatewayLink& link, const agentv1::SessionOffer& offer,
              const agentv1::LocalFloor& floor, const std::vector<std::string>& caps,
              bool grantUsed, const std::string& consented, std::string reason);
  // Sends one SessionResponse; its error matters only to the acceptance callback (other
  // answers are neither reported nor retried: the gateway's offer expires).
  base::Error respond(const base::Context& ctx, GatewayLink& link, const std::string& sessionId,
                      agentv1::SessionDecision decision, const std::string& detail);

  const offerDeps deps_;
};

}  // namespace vls::core
