/*
 * Settles consent through ordered early returns, falling back to asking when nothing waives it.
 */
#include "agent/internal/core/agent/consent_rule.hpp"

namespace vls::core {

consentOutcome consentRule(const agentv1::LocalFloor& floor, const agentv1::SessionOffer& offer,
                           bool machine, const std::function<bool()>& grantMatches) {
  const bool unattended =
      floor.allow_unattended() && !floor.require_consent() && !offer.consent_required();
  if (unattended) return {false, false};
  // An empty grantMatches counts as no match, so consent is asked.
  if (machine && grantMatches && grantMatches()) return {false, true};
  return {true, false};
}

}  // namespace vls::core
