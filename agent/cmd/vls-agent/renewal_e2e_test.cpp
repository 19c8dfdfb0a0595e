// Certificate renewal by the real `vls-agent run` against the test gateway: a device certificate
// of 20 days makes the agent renew on its first connection. A good answer is stored at once and
// activated at the next 5 s tick (nothing holds the busy flag here), by a close 1000 and an
// immediate reconnection with the new certificate. Every faulty answer leaves the chain file as
// it was and is logged as a deferred renewal with the reason the agent found. Real time: each
// case takes a few seconds (the 1 h and 6 h timers belong to the tests of the connection).
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "base/clock.hpp"

namespace {

using namespace std::chrono_literals;
using vls::core::testing::BoolMember;
using vls::core::testing::IntMember;
using vls::core::testing::Member;
using vls::core::testing::NoProblems;
using vls::core::testing::RenewedChain;
using vls::core::testing::StrMember;
using vls::testing::ReadText;
using vls::testing::TestGateway;

std::string Scenario(const std::string& renew) {
  return R"({"enroll": {"default": {"cert_days": 20}}, "renew": )" + renew + "}";
}

std::string ClientCert(const boost::json::object& ws_open) {
  return boost::json::serialize(Member(ws_open, {"client_cert"}));
}

class RenewalTest : public vls::testing::AgentProcessTest {
 protected:
  // Starts the agent, waits for its first connection and its renewal answer; returns the chain
  // the enrolment stored.
  std::string EnrolAndRenew(const TestGateway& gateway) {
    StartAgent(gateway, "T-1");
    auto first = gateway.WaitOne("ws_open");
    EXPECT_TRUE(first) << AgentErr();
    if (first) {
      EXPECT_TRUE(BoolMember(*first, "cert_is_latest")) << boost::json::serialize(*first);
      first_ = *first;
    }
    std::string enrolled = ReadText(paths_.CertChain);
    auto request = gateway.WaitOne("renew_request");
    EXPECT_TRUE(request) << AgentErr();
    if (request) {
      EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
      EXPECT_TRUE(BoolMember(*request, "same_key")) << boost::json::serialize(*request);
    }
    return enrolled;
  }

  // Checks the activation of the renewed chain: the close, the reconnection with the new
  // certificate and the chain file holding what the gateway answered.
  void ExpectActivated(const TestGateway& gateway) {
    auto answer = gateway.WaitOne("renew_answer");
    ASSERT_TRUE(answer) << AgentErr();
    EXPECT_EQ(IntMember(*answer, "status"), 200);
    auto renewed = WaitLog("certificat renouvelé, activation dès que le poste est libre");
    ASSERT_TRUE(renewed) << AgentErr();
    EXPECT_EQ(StrMember(*renewed, "level"), "INFO");

    auto closed = gateway.WaitOne("ws_closed");
    ASSERT_TRUE(closed) << AgentErr();
    EXPECT_EQ(IntMember(*closed, "code"), 1000) << boost::json::serialize(*closed);
    EXPECT_EQ(StrMember(*closed, "reason"), "activation du certificat renouvelé");
    std::vector<boost::json::object> opens = gateway.Wait("ws_open", 2);
    ASSERT_EQ(opens.size(), 2u) << AgentErr();
    EXPECT_TRUE(BoolMember(opens[1], "cert_is_latest")) << boost::json::serialize(opens[1]);
    EXPECT_NE(ClientCert(opens[1]), ClientCert(first_));
    // The activation is no disconnection: no backoff, no "disconnected" in between.
    EXPECT_EQ(LogRecords("connexion au serveur perdue").size(), 0u) << AgentErr();

    std::string chain = RenewedChain(*answer);
    EXPECT_NE(chain.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(ReadText(paths_.CertChain), chain);
    ASSERT_EQ(gateway.Wait("hello", 2).size(), 2u) << AgentErr();
    EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
    // The health file shows the new certificate's expiry (90 days instead of 20).
    auto health = vls::config::LoadHealth(paths_);
    ASSERT_TRUE(health && health->certificate_expires_at);
    EXPECT_TRUE(health->certificate_expires_at->After(
        vls::base::SystemClock().Now().Add(std::chrono::hours(24 * 80))))
        << health->certificate_expires_at->Format3339Nano();
  }

  boost::json::object first_;
};

class GoodRenewalTest : public RenewalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GoodRenewalTest, IsStoredThenActivatedByAReconnectionWithTheNewCertificate) {
  TestGateway gateway(dir_.path(),
                      Scenario(std::string(R"({"default": {"variant": ")") + GetParam() + "\"}}"));
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  EnrolAndRenew(gateway);
  ExpectActivated(gateway);
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// "exact_32768": a good answer padded to exactly 32,768 bytes, the largest accepted.
INSTANTIATE_TEST_SUITE_P(Answers, GoodRenewalTest, ::testing::Values("good", "exact_32768"),
                         [](const auto& info) { return std::string(info.param); });

// A faulty answer, and the reason the agent gives for refusing it.
struct FaultCase {
  const char* name;
  const char* renew;  // the renewal behaviour of the gateway
  // The "err" of the "renouvellement différé" record; a text ending in ": " is its beginning
  // (the chain verifier's own words follow), "" any text.
  const char* err;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyRenewalTest : public RenewalTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyRenewalTest, LeavesTheChainFileAsItWasAndIsLoggedAsDeferred) {
  const FaultCase& c = GetParam();
  TestGateway gateway(dir_.path(), Scenario(std::string(R"({"default": )") + c.renew + "}"));
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  std::string enrolled = EnrolAndRenew(gateway);
  ASSERT_NE(enrolled.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  auto deferred = WaitLog("renouvellement différé");
  ASSERT_TRUE(deferred) << AgentErr();
  EXPECT_EQ(StrMember(*deferred, "level"), "WARN");
  std::string err(c.err);
  if (err.ends_with(": ")) {
    EXPECT_TRUE(StrMember(*deferred, "err").starts_with(err)) << StrMember(*deferred, "err");
  } else if (!err.empty()) {
    EXPECT_EQ(StrMember(*deferred, "err"), err);
  } else {
    EXPECT_FALSE(StrMember(*deferred, "err").empty());
  }
  // The renewal is over (logged), and it wrote nothing.
  EXPECT_EQ(ReadText(paths_.CertChain), enrolled);
  EXPECT_EQ(LogRecords("certificat renouvelé, activation dès que le poste est libre").size(), 0u);
  EXPECT_EQ(gateway.Records("renew_request").size(), 1u);
  EXPECT_EQ(gateway.Records("ws_closed").size(), 0u);
  EXPECT_EQ(HealthStatus(), "connected");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

constexpr const char* kIdentity = "identité ou usage du certificat reçu invalide";
constexpr const char* kValidity = "validité du certificat reçu invalide";
constexpr const char* kUntrusted = "chaîne reçue non approuvée: ";

INSTANTIATE_TEST_SUITE_P(
    Answers, FaultyRenewalTest,
    ::testing::Values(
        // Not the device key: the certificate cannot even be paired with the key.
        FaultCase{"wrong_key", R"({"variant": "wrong_key"})",
                  "le certificat ne correspond pas à la clé de l'agent"},
        FaultCase{"wrong_agent_id", R"({"variant": "wrong_agent_id"})", kIdentity},
        FaultCase{"second_uri", R"({"variant": "second_uri"})", kIdentity},
        FaultCase{"dns_name", R"({"variant": "dns_name"})", kIdentity},
        FaultCase{"ip_address", R"({"variant": "ip_address"})", kIdentity},
        FaultCase{"email", R"({"variant": "email"})", kIdentity},
        FaultCase{"server_auth", R"({"variant": "server_auth"})", kIdentity},
        FaultCase{"no_client_auth", R"({"variant": "no_client_auth"})", kIdentity},
        FaultCase{"is_ca", R"({"variant": "is_ca"})", kIdentity},
        FaultCase{"expired", R"({"variant": "expired"})", kValidity},
        FaultCase{"not_later", R"({"variant": "not_later"})", kValidity},
        FaultCase{"too_long", R"({"variant": "too_long"})", kValidity},
        FaultCase{"not_after_mismatch", R"({"variant": "not_after_mismatch"})", kValidity},
        FaultCase{"activate_past", R"({"variant": "activate_past"})", kValidity},
        FaultCase{"activate_too_far", R"({"variant": "activate_too_far"})", kValidity},
        FaultCase{"activate_after_expiry", R"({"variant": "activate_after_expiry"})", kValidity},
        // Valid in every field but not yet at the current time: the chain check refuses it.
        FaultCase{"not_yet_valid", R"({"variant": "not_yet_valid"})", kUntrusted},
        FaultCase{"foreign_ca", R"({"variant": "foreign_ca"})", kUntrusted},
        // Signed by the pinned gateway CA, which is not the identity's stored CA.
        FaultCase{"pinned_ca_only", R"({"variant": "pinned_ca_only"})", kUntrusted},
        FaultCase{"leaf_only", R"({"variant": "leaf_only"})", "chaîne de certificat incomplète"},
        FaultCase{"garbage", R"({"variant": "garbage"})", "x509: "},
        FaultCase{"oversize", R"({"variant": "oversize"})",
                  "réponse de renouvellement trop volumineuse ou illisible"},
        FaultCase{"oversize_1MiB", R"({"variant": "good", "pad_to": 1048576})",
                  "réponse de renouvellement trop volumineuse ou illisible"},
        FaultCase{"refused_with_a_long_body", R"({"status": 403, "pad_to": 1048576})",
                  "renouvellement refusé (HTTP 403)"},
        // A redirect is not followed: the device certificate goes nowhere else.
        FaultCase{"redirect_302", R"({"status": 302})", "renouvellement refusé (HTTP 302)"},
        FaultCase{"refused_403", R"({"status": 403})", "renouvellement refusé (HTTP 403)"},
        FaultCase{"unavailable_503", R"({"status": 503})", "renouvellement refusé (HTTP 503)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenewalTest, FailedRenewalIsTriedAgainAtOnceByTheNextConnection) {
  TestGateway gateway(dir_.path(), Scenario(R"({"queue": [{"variant": "garbage"}]})"));
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  std::string enrolled = EnrolAndRenew(gateway);
  ASSERT_TRUE(WaitLog("renouvellement différé")) << AgentErr();
  EXPECT_EQ(ReadText(paths_.CertChain), enrolled);

  // The gateway ends the connection; the next one checks the certificate at once.
  ASSERT_TRUE(gateway.Post("/links/all/actions", R"({"do": "close", "code": 4000})"));
  std::vector<boost::json::object> requests = gateway.Wait("renew_request", 2);
  ASSERT_EQ(requests.size(), 2u) << AgentErr();
  std::vector<boost::json::object> opens = gateway.Wait("ws_open", 3);
  ASSERT_EQ(opens.size(), 3u) << AgentErr();
  EXPECT_EQ(ClientCert(opens[1]), ClientCert(opens[0]));  // still the enrolment's certificate
  EXPECT_TRUE(BoolMember(opens[2], "cert_is_latest")) << boost::json::serialize(opens[2]);
  EXPECT_NE(ClientCert(opens[2]), ClientCert(opens[0]));
  std::vector<boost::json::object> answers = gateway.Records("renew_answer");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(ReadText(paths_.CertChain), RenewedChain(answers[1]));
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

}  // namespace
