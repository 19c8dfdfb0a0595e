// The real `vls-agent run` against the test gateway (tests/peers/gateway) on loopback: enrolment
// with a token or with the setup wizard's request, every kind of refusal and what it leaves on
// disk, the retries of a busy gateway, the connection and its clean stop, and the WebSocket
// answers that refuse the certificate or revoke the device. Real time throughout: every case
// takes a few seconds (the waits that are longer are tested in the core, on a fake clock).
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <set>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/internal/config/files.hpp"
#include "base/eventually_for_tests.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::BoolMember;
using vls::core::testing::IntMember;
using vls::core::testing::Member;
using vls::core::testing::NoProblems;
using vls::core::testing::StrMember;
using vls::testing::ReadText;
using vls::testing::TestGateway;

class GatewayEndToEndTest : public vls::testing::AgentProcessTest {};

TEST_F(GatewayEndToEndTest, EnrolsWithATokenConnectsBeatsAndStopsWithCloseCode1000) {
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"default": {"tokens": ["T-1"]}},
                          "connect": {"default": {"heartbeat_interval_seconds": 15}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  auto request = gateway.WaitOne("enroll_request");
  ASSERT_TRUE(request) << AgentErr();
  EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
  auto answer = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(IntMember(*answer, "status"), 201);

  auto hello = gateway.WaitOne("hello");
  ASSERT_TRUE(hello) << AgentErr();
  EXPECT_TRUE(NoProblems(*hello)) << boost::json::serialize(*hello);
  EXPECT_EQ(StrMember(*hello, "agent_version"), "0.3.21");
  auto inventory = gateway.WaitOne("inventory");
  ASSERT_TRUE(inventory);
  EXPECT_TRUE(BoolMember(*inventory, "sha256_matches")) << boost::json::serialize(*inventory);
  auto beat = gateway.WaitOne("heartbeat");
  ASSERT_TRUE(beat) << AgentErr();
  EXPECT_EQ(IntMember(*beat, "seq"), 1);
  EXPECT_TRUE(NoProblems(*beat)) << boost::json::serialize(*beat);

  // What the enrolment left on disk: the identity and its chain, and no token any more (the
  // agent's copy; the file given on the command line is the caller's).
  auto state = vls::config::LoadState(paths_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->agent_id.empty());
  EXPECT_EQ(state->status, "ACTIVE");
  EXPECT_NE(ReadText(paths_.CertChain).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_FALSE(fs::exists(paths_.EnrollResult));
  EXPECT_EQ(KeyFiles(), 1);
  EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
  EXPECT_EQ(vls::config::LoadHealth(paths_)->agent_id, state->agent_id);

  EXPECT_EQ(StopAgent(), 0) << AgentErr();
  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(IntMember(*closed, "code"), 1000) << boost::json::serialize(*closed);
  EXPECT_EQ(StrMember(*closed, "reason"), "arrêt de l'agent");
  EXPECT_EQ(HealthStatus(), "stopped");
}

// Where the installation code comes from: the setup wizard's request, unless a token is there
// too, which then wins (and both files go after the enrolment).
struct OriginCase {
  const char* name;
  bool token;
};
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class EnrolmentOriginTest : public vls::testing::AgentProcessTest,
                            public ::testing::WithParamInterface<OriginCase> {};

TEST_P(EnrolmentOriginTest, SendsTheTokenOrElseTheSetupCodeWithTheCustomer) {
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"default": {"tokens": ["T-1"],
                                                  "setup_codes": ["K7Q2-M9XA-4TZP"]}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  vls::config::SetupRequest setup;
  setup.code = "K7Q2-M9XA-4TZP";
  setup.customer.company_name = "Cabinet Martin & Fils";
  setup.customer.site_name = "Lyon Part-Dieu";
  setup.customer.city = "Lyon";
  setup.customer.contact_email = "accueil@cabinet-martin.test";
  setup.customer.notes = "Poste de l'accueil <rez-de-chaussée>";
  ASSERT_FALSE(vls::config::SaveSetup(paths_, setup));
  StartAgent(gateway, GetParam().token ? std::optional<std::string>("T-1") : std::nullopt);

  auto answer = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(answer) << AgentErr();
  EXPECT_EQ(IntMember(*answer, "status"), 201);
  auto records = gateway.Records("enroll_request");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(NoProblems(records[0])) << boost::json::serialize(records[0]);
  boost::json::value sent = Member(records[0], {"detail", "request"});
  ASSERT_TRUE(sent.is_object()) << boost::json::serialize(records[0]);
  if (GetParam().token) {
    EXPECT_EQ(boost::json::serialize(Member(sent, {"enrollment_token"})), "\"T-1\"");
    EXPECT_FALSE(sent.as_object().contains("setup_code"));
    EXPECT_FALSE(sent.as_object().contains("customer"));
  } else {
    EXPECT_FALSE(sent.as_object().contains("enrollment_token"));
    EXPECT_EQ(boost::json::serialize(Member(sent, {"setup_code"})), "\"K7Q2-M9XA-4TZP\"");
    EXPECT_EQ(Member(sent, {"customer"}), boost::json::parse(R"({
        "company_name": "Cabinet Martin & Fils", "site_name": "Lyon Part-Dieu", "city": "Lyon",
        "contact_email": "accueil@cabinet-martin.test",
        "notes": "Poste de l'accueil <rez-de-chaussée>"})"))
        << boost::json::serialize(sent);
  }

  ASSERT_TRUE(gateway.WaitOne("hello")) << AgentErr();
  auto state = vls::config::LoadState(paths_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->display_name, "PC-TEST-01");
  EXPECT_EQ(state->organization_name, "Velisto Démo");
  EXPECT_EQ(state->site_name, "Siège");
  EXPECT_FALSE(fs::exists(paths_.Setup));
  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

INSTANTIATE_TEST_SUITE_P(Origins, EnrolmentOriginTest,
                         ::testing::Values(OriginCase{"SetupRequestOnly", false},
                                           OriginCase{"TokenWinsOverTheSetupRequest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer the agent must not build an identity on: the token is deleted, the refusal is left
// for the wizard, and nothing of the attempt stays (no identity, no chain, no device key).
struct RefusalCase {
  const char* name;
  const char* answer;  // the enrolment behaviour of the gateway
  int status;
  const char* detail;  // the enroll result's detail
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class EnrolmentRefusalTest : public vls::testing::AgentProcessTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EnrolmentRefusalTest, DeletesTheTokenAndStoresNothing) {
  const RefusalCase& c = GetParam();
  TestGateway gateway(dir_.path(), std::string(R"({"enroll": {"default": )") + c.answer + "}}");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  auto answer = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(answer) << AgentErr();
  EXPECT_EQ(IntMember(*answer, "status"), c.status);
  ASSERT_TRUE(Eventually([&] { return fs::exists(paths_.EnrollResult); }, kAcrossProcesses))
      << AgentErr();
  auto result = vls::config::LoadEnrollResult(paths_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "refused");
  EXPECT_EQ(result->detail, c.detail);
  auto logged =
      WaitLog("enrollment refusé : le jeton ou le code est invalide, expiré ou déjà utilisé.");
  ASSERT_TRUE(logged) << AgentErr();
  EXPECT_EQ(StrMember(*logged, "level"), "ERROR");

  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_FALSE(fs::exists(paths_.State));
  EXPECT_FALSE(fs::exists(paths_.CertChain));
  EXPECT_EQ(KeyFiles(), 0);
  EXPECT_EQ(HealthStatus(), "enrolling");
  // Nothing was followed or dialled: one request, no other address asked, no WebSocket.
  EXPECT_EQ(gateway.Records("enroll_request").size(), 1u);
  EXPECT_EQ(gateway.Records("http_request").size(), 0u);
  EXPECT_EQ(gateway.Records("ws_open").size() + gateway.Records("ws_refused").size(), 0u);

  EXPECT_EQ(StopAgent(), 1) << AgentErr();  // stopped while still waiting for an identity
  EXPECT_EQ(HealthStatus(), "stopped");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EnrolmentRefusalTest,
    ::testing::Values(RefusalCase{"UnknownToken", R"({"tokens": ["T-2"]})", 403,
                                  "enrollment refusé par le serveur: HTTP 403 invalid-token"},
                      RefusalCase{"InvalidRequest400", R"({"status": 400})", 400,
                                  "enrollment refusé par le serveur: HTTP 400 invalid-request"},
                      RefusalCase{"InvalidToken401", R"({"status": 401})", 401,
                                  "enrollment refusé par le serveur: HTTP 401 invalid-token"},
                      RefusalCase{"InvalidToken403", R"({"status": 403})", 403,
                                  "enrollment refusé par le serveur: HTTP 403 invalid-token"},
                      // Only the first 256 KiB of an answer are read, and they are enough.
                      RefusalCase{"LongRefusalBody", R"({"status": 403, "pad_to": 300000})", 403,
                                  "enrollment refusé par le serveur: HTTP 403 invalid-token"},
                      // A redirect is not followed: the token never goes to the address it names.
                      RefusalCase{"RedirectNotFollowed302", R"({"status": 302})", 302,
                                  "enrollment refusé par le serveur: HTTP 302 "},
                      RefusalCase{"RedirectNotFollowed307", R"({"status": 307})", 307,
                                  "enrollment refusé par le serveur: HTTP 307 "},
                      RefusalCase{"OkIsNotCreated200", R"({"status": 200})", 200,
                                  "enrollment refusé par le serveur: HTTP 200 "},
                      RefusalCase{"EmptyAgentId", R"({"agent_id": ""})", 201,
                                  "enrollment refusé par le serveur: HTTP 201 "},
                      RefusalCase{"UnknownStatus", R"({"agent_status": "SUSPENDED"})", 201,
                                  "enrollment refusé par le serveur: HTTP 201 "},
                      RefusalCase{"GatewayUrlNotWss",
                                  R"({"gateway_url": "ws://127.0.0.1:9/agent/v1/connect"})", 201,
                                  "enrollment refusé par le serveur: HTTP 201 "},
                      RefusalCase{"GatewayUrlWithoutHost",
                                  R"({"gateway_url": "wss:///agent/v1/connect"})", 201,
                                  "enrollment refusé par le serveur: HTTP 201 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayEndToEndTest, BusyAndFailingGatewayIsRetriedWithANewKeyEachTime) {
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"queue": [{"status": 429, "retry_after": 1},
                                               {"status": 503}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  // The first two delays of the backoff are below 2 s and 4 s.
  std::vector<boost::json::object> answers = gateway.Wait("enroll_answer", 3);
  ASSERT_EQ(answers.size(), 3u) << AgentErr();
  EXPECT_EQ(IntMember(answers[0], "status"), 429);
  EXPECT_EQ(IntMember(answers[1], "status"), 503);
  EXPECT_EQ(IntMember(answers[2], "status"), 201);
  ASSERT_TRUE(gateway.WaitOne("hello")) << AgentErr();

  std::vector<boost::json::object> retries = LogRecords("enrollment impossible pour le moment");
  ASSERT_EQ(retries.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(retries[0], "err"), "enrollment impossible pour le moment: HTTP 429");
  EXPECT_EQ(StrMember(retries[1], "err"), "enrollment impossible pour le moment: HTTP 503");
  for (const auto& r : retries) EXPECT_FALSE(StrMember(r, "retry_in").empty());

  std::set<std::string> csrs;
  for (const auto& r : gateway.Records("enroll_request")) {
    csrs.insert(boost::json::serialize(Member(r, {"detail", "request", "csr_pem"})));
  }
  EXPECT_EQ(csrs.size(), 3u);  // one key per attempt
  EXPECT_EQ(KeyFiles(), 1);    // and only the one of the success is kept
  EXPECT_TRUE(vls::config::LoadState(paths_));
  EXPECT_FALSE(fs::exists(paths_.Token));
  EXPECT_FALSE(fs::exists(paths_.EnrollResult));  // the "retrying" of before is gone
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

TEST_F(GatewayEndToEndTest, CertificateRefusedAtTheDialIsRetriedLikeAnyDisconnection) {
  TestGateway gateway(dir_.path(), R"({"connect": {"queue": [{"http_status": 401}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  auto refused = gateway.WaitOne("ws_refused");
  ASSERT_TRUE(refused) << AgentErr();
  EXPECT_EQ(IntMember(*refused, "status"), 401);
  auto lost = WaitLog("connexion au serveur perdue");
  ASSERT_TRUE(lost) << AgentErr();
  EXPECT_EQ(StrMember(*lost, "err"), "certificat refusé par le serveur (HTTP 401)");

  auto open = gateway.WaitOne("ws_open");
  ASSERT_TRUE(open) << AgentErr();
  ASSERT_TRUE(gateway.WaitOne("hello_ack")) << AgentErr();
  EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
  EXPECT_EQ(vls::config::LoadState(paths_)->status, "ACTIVE");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

// Two ways the gateway revokes the device: 403 at the dial, close 4403 after the HelloAck. The
// revocation is stored, the agent never dials again, not even after a restart.
struct RevocationCase {
  const char* name;
  const char* connect;
  const char* seen;        // the gateway's record of the revocation
  const char* code_field;  // and its member that holds the code
  int code;
};
void PrintTo(const RevocationCase& c, std::ostream* os) { *os << c.name; }

class RevocationTest : public vls::testing::AgentProcessTest,
                       public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(RevocationTest, IsStoredAndTheAgentNeverDialsAgain) {
  const RevocationCase& c = GetParam();
  TestGateway gateway(dir_.path(), std::string(R"({"connect": {"queue": [)") + c.connect + "]}}");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  auto seen = gateway.WaitOne(c.seen);
  ASSERT_TRUE(seen) << AgentErr();
  EXPECT_EQ(IntMember(*seen, c.code_field), c.code) << boost::json::serialize(*seen);
  EXPECT_TRUE(Eventually(
      [&] {
        auto state = vls::config::LoadState(paths_);
        return state && state->status == "REVOKED";
      },
      kAcrossProcesses))
      << AgentErr();
  EXPECT_TRUE(WaitHealth("revoked")) << HealthStatus();
  ASSERT_TRUE(WaitLog("agent révoqué par le serveur : arrêt définitif des connexions"))
      << AgentErr();
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
  EXPECT_EQ(HealthStatus(), "stopped");

  StartAgent(gateway, std::nullopt);
  EXPECT_TRUE(WaitHealth("revoked")) << HealthStatus();
  ASSERT_TRUE(WaitLog(
      "agent révoqué : aucune connexion ne sera tentée. Un ré-enrollment (nouveau jeton) est "
      "nécessaire."))
      << AgentErr();
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
  EXPECT_EQ(vls::config::LoadState(paths_)->status, "REVOKED");
  EXPECT_EQ(gateway.Records("ws_open").size() + gateway.Records("ws_refused").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RevocationTest,
    ::testing::Values(RevocationCase{"Http403AtTheDial", R"({"http_status": 403})", "ws_refused",
                                     "status", 403},
                      RevocationCase{"Close4403AfterTheHelloAck",
                                     R"({"after_hello": [{"do": "close", "code": 4403,
                                                          "reason": "agent révoqué"}]})",
                                     "ws_closed", "sent_code", 4403}),
    [](const auto& info) { return std::string(info.param.name); });

// The names a hello brought are part of the one enrolled state: the revocation that follows
// stores them with the status instead of going back to the names of the enrolment.
TEST_F(GatewayEndToEndTest, ARevocationKeepsTheNamesTheHelloStored) {
  TestGateway gateway(dir_.path(), R"({"connect": {"queue": [{
      "device": {"display_name": "PC-RENOMME", "organization_name": "Cabinet Martin",
                 "site_name": "Annexe"},
      "after_hello": [{"do": "close", "code": 4403, "reason": "agent révoqué"}]}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  StartAgent(gateway, "T-1");

  ASSERT_TRUE(WaitLog("agent révoqué par le serveur : arrêt définitif des connexions"))
      << AgentErr();
  auto state = vls::config::LoadState(paths_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->status, "REVOKED");
  EXPECT_EQ(state->display_name, "PC-RENOMME");
  EXPECT_EQ(state->organization_name, "Cabinet Martin");
  EXPECT_EQ(state->site_name, "Annexe");
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

}  // namespace
