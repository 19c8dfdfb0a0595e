#include "agent/internal/core/agent/consent_rule.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

struct ConsentCase {
  bool allowUnattended, requireConsent;  // the floor
  bool offerAsks;                        // the offer's consent_required
  bool machine;                          // the Windows service
  bool grant;                            // hasReconnectGrant's answer
  bool asked, grantUsed, grantRead;
};

class ConsentRuleTest : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(ConsentRuleTest, ConsentFollowsFloorOfferAndGrant) {
  const ConsentCase& c = GetParam();
  agentv1::LocalFloor floor;
  floor.set_allow_unattended(c.allowUnattended);
  floor.set_require_consent(c.requireConsent);
  agentv1::SessionOffer offer;
  offer.set_consent_required(c.offerAsks);
  bool read = false;
  consentOutcome out = consentRule(floor, offer, c.machine, [&] {
    read = true;
    return c.grant;
  });
  EXPECT_EQ(out.asked, c.asked);
  EXPECT_EQ(out.grantUsed, c.grantUsed);
  EXPECT_EQ(read, c.grantRead);
}

// Columns: unattended, require, offer asks, service, grant -> asked, grant used, grant read.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsentRuleTest,
    ::testing::Values(
        // Unattended: no consent and no grant read, in the service or not.
        ConsentCase{true, false, false, true, true, false, false, false},
        ConsentCase{true, false, false, false, false, false, false, false},
        // The offer asks: consent unless a grant matches, and grants only in the service.
        ConsentCase{true, false, true, true, false, true, false, true},
        ConsentCase{true, false, true, true, true, false, true, true},
        ConsentCase{true, false, true, false, true, true, false, false},
        // The floor requires consent, even with unattended access: a grant still waives it.
        ConsentCase{true, true, false, true, false, true, false, true},
        ConsentCase{true, true, false, true, true, false, true, true},
        ConsentCase{true, true, false, false, true, true, false, false},
        // No unattended access.
        ConsentCase{false, false, false, true, false, true, false, true},
        ConsentCase{false, false, false, true, true, false, true, true},
        ConsentCase{false, false, false, false, true, true, false, false},
        ConsentCase{false, true, true, true, true, false, true, true},
        ConsentCase{false, true, true, false, true, true, false, false}));

}  // namespace
}  // namespace vls::core
