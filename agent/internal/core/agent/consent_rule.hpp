// Whether the person at the PC must consent to a remote-control offer.
//
// Unattended access (the floor's allow_unattended, without its require_consent, for an offer
// that does not ask for consent itself) needs no consent and reads no grant. Otherwise, in the
// Windows service only, a resume grant that matches the offer waives consent, even against the
// floor or the offer: it is the technician's own session coming back after a restart or a lost
// connection, to the person who consented to it (hasReconnectGrant). In every other case
// consent is asked.
#pragma once

#include <functional>

#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

struct consentOutcome {
  bool asked = true;       // the consent dialog is shown
  bool grantUsed = false;  // a resume grant let the offer in without consent
};

// `grantMatches` is hasReconnectGrant for this offer; called only in the service (`machine`)
// when the session is not unattended.
consentOutcome consentRule(const agentv1::LocalFloor& floor, const agentv1::SessionOffer& offer,
                           bool machine, const std::function<bool()>& grantMatches);

}  // namespace vls::core
