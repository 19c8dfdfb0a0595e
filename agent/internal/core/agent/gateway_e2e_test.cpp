// The Agent graph of the executable, in this process, against the test gateway
// (tests/peers/gateway) over loopback TLS 1.3: the real enrolment, connection and renewal.
//
// The first test runs on the real clock. The others inject a FakeClock (started at the real
// time, since the gateway's certificates are dated by it) and a scripted FakeRandom through
// NewAgentGraph, so that the waits of 60 s, 300 s, 5 min and 6 h are crossed with
// FakeClock::Advance: each test lets the agent arm its wait, moves the clock to just before its
// end and sees that nothing was sent, then crosses it and sees the next attempt at the gateway.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <set>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/graph.hpp"
#include "agent/internal/core/agent/idle_command_runner_for_tests.hpp"
#include "agent/internal/core/gateway/gateway_socket.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/swtpm_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/policy/local_floor.hpp"
#include "base/clock.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using logging::testing::CapturedLog;
using testing::BoolMember;
using testing::IntMember;
using testing::Member;
using testing::NoProblems;
using testing::StrMember;
using testing::TestGateway;

constexpr uint64_t Ns(base::Duration d) { return static_cast<uint64_t>(d.count()); }

// One agent graph per test, with its data folder, platform root and log. The neighbours these
// tests are not about (command runner, session offers, updates) are stand-ins or absent, and
// the help desk has no tray and no request; none of them arms a timer: while the agent waits, the
// fake clock holds only the health loop's timer and the wait itself.
class InProcessAgentTest : public ::testing::Test {
 protected:
  static constexpr size_t kHealthAndWait = 2;
  // Connected after a renewal: the health loop, the heartbeat, ping, inventory and activation
  // timers of the connection (the certificate timer is not armed again).
  static constexpr size_t kHealthAndConnection = 5;

  InProcessAgentTest() : clock_(base::SystemClock().Now()) {}

  void TearDown() override { (void)Stop(); }

  // Configures the data folder for `gateway` and runs the agent on its own thread; `token`
  // is written as the enrolment token unless empty.
  void Start(const TestGateway& gateway, const std::string& token, bool fake_clock = true) {
    paths_ = config::NewPaths(dir_.path() / "data");
    base::Result<std::string> ca = config::ReadFile(gateway.InfoPath("ca_file"));
    ASSERT_TRUE(ca);
    ASSERT_FALSE(config::SaveConfig(paths_, {gateway.Info("server_url"), *ca}));
    if (!token.empty()) WriteToken(token);
    system_ = platform::NewSystemForTests(dir_.path() / "platform");
    logging::Logger log = logging::New(logging::Level::kInfo, {log_}, clock_);
    const base::Clock& clock =
        fake_clock ? static_cast<const base::Clock&>(clock_) : base::SystemClock();
    base::Random& random = fake_clock ? static_cast<base::Random&>(random_) : base::SystemRandom();
    agent_ = NewAgentGraph(paths_, false, log, system_, clock, random);
    agent_->cmds = std::make_shared<testing::IdleCommandRunner>();
    // No tray manager: its periodic check would be one more timer on the clock.
    static_cast<helpDesk&>(*agent_->help).trays = nullptr;
    agent_->offers =
        engine_ ? std::make_shared<sessionOffers>(agentOfferDeps(*agent_, system_, engine_))
                : nullptr;
    agent_->updates = nullptr;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    run_ = std::thread([this, ctx = ctx] { result_ = agent_->Run(ctx); });
  }

  // Ends Run as a service stop does and returns its error.
  base::Error Stop() {
    if (run_.joinable()) {
      cancel_();
      run_.join();
    }
    agent_.reset();
    return result_;
  }

  void WriteToken(const std::string& token) {
    ASSERT_FALSE(config::WriteFileAtomic(paths_.Token, token + "\n"));
  }

  std::string HealthStatus() const {
    auto health = config::LoadHealth(paths_);
    return health ? health->status : std::string();
  }
  // Whether the health file comes to show `status` (60 s at most).
  bool WaitHealth(const std::string& status) const {
    return Eventually([&] { return HealthStatus() == status; }, kAcrossProcesses);
  }
  // Whether the enrolment result file comes to exist (60 s at most).
  bool WaitEnrollResult() const {
    return Eventually([&] { return std::filesystem::exists(paths_.EnrollResult); },
                      kAcrossProcesses);
  }

  // Called once the agent has announced its wait (the log line or file written just before
  // it): lets it arm the wait's timer, moves the clock to 1 ms before `wait` has passed and
  // checks that the gateway still has only `seen` records of `event`, then crosses the end and
  // returns the next record of `event`.
  std::optional<boost::json::object> CrossWait(const TestGateway& gateway, base::Duration wait,
                                               const std::string& event, int seen) {
    EXPECT_TRUE(clock_.WaitForTimers(kHealthAndWait));
    clock_.Advance(wait - 1ms);
    // Nothing is due yet, so nothing may come; the short real wait only gives a faulty agent
    // the chance to show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gateway.Records(event).size(), static_cast<size_t>(seen))
        << event << " before the end of the wait";
    clock_.Advance(1ms);
    std::vector<boost::json::object> records = gateway.Wait(event, seen + 1);
    if (records.size() <= static_cast<size_t>(seen)) return std::nullopt;
    return records[static_cast<size_t>(seen)];
  }

  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  base::FakeRandom random_;
  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>(kAcrossProcesses.limit);
  config::Paths paths_;
  platform::System system_;
  std::shared_ptr<Agent> agent_;
  // The in-process session engine of the session offers; none: the agent takes no offer.
  std::shared_ptr<localEngine> engine_;
  base::CancelFunc cancel_;
  std::thread run_;
  base::Error result_ = base::New("Run n'a pas rendu la main");
};

TEST_F(InProcessAgentTest, EnrolsWithATokenThenHelloInventoryHeartbeatAndCleanStop) {
  // No TPM named: the key is the software provider's, and the gateway is told so.
  base::ScopedEnv no_tpm("TPM2OPENSSL_TCTI", std::nullopt);
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"default": {"tokens": ["T-1"]}},
                          "connect": {"default": {"heartbeat_interval_seconds": 15}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  Start(gateway, "T-1", /*fake_clock=*/false);

  auto enrolled = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(enrolled);
  EXPECT_EQ(IntMember(*enrolled, "status"), 201);
  auto request = gateway.WaitOne("enroll_request");
  ASSERT_TRUE(request);
  EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
  EXPECT_EQ(Member(*request, {"detail", "request", "key_storage"}), "SOFTWARE_KSP");

  auto hello = gateway.WaitOne("hello");
  ASSERT_TRUE(hello) << log_->Text();
  EXPECT_TRUE(NoProblems(*hello)) << boost::json::serialize(*hello);
  EXPECT_EQ(StrMember(*hello, "agent_version"), "0.3.21");
  EXPECT_EQ(StrMember(*hello, "key_storage"), "KEY_STORAGE_SOFTWARE_KSP");
  EXPECT_TRUE(gateway.WaitOne("inventory"));
  auto beat = gateway.WaitOne("heartbeat");
  ASSERT_TRUE(beat) << log_->Text();
  EXPECT_EQ(IntMember(*beat, "seq"), 1);
  EXPECT_TRUE(NoProblems(*beat)) << boost::json::serialize(*beat);

  base::Result<config::State> state = config::LoadState(paths_);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->agent_id.empty());
  EXPECT_FALSE(std::filesystem::exists(paths_.Token));

  base::Error result = Stop();
  EXPECT_FALSE(result) << result.message();
  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(IntMember(*closed, "code"), 1000) << boost::json::serialize(*closed);
  EXPECT_EQ(StrMember(*closed, "reason"), "arrêt de l'agent");
}

#ifndef _WIN32
// With a TPM named, the key is made in it, the gateway is told so, and the TLS client
// certificate's signatures are the TPM's (the WebSocket takes no connection without one).
TEST_F(InProcessAgentTest, EnrolsWithItsKeyInTheTpmThatTheEnvironmentNames) {
  platform::SwtpmForTests tpm(dir_.path() / "tpm");
  ASSERT_TRUE(tpm.Ready());
  base::ScopedEnv named("TPM2OPENSSL_TCTI", tpm.Tcti());
  TestGateway gateway(dir_.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  Start(gateway, "T-1", /*fake_clock=*/false);

  auto request = gateway.WaitOne("enroll_request");
  ASSERT_TRUE(request);
  EXPECT_EQ(Member(*request, {"detail", "request", "key_storage"}), "TPM");
  auto hello = gateway.WaitOne("hello");
  ASSERT_TRUE(hello) << log_->Text();
  EXPECT_EQ(StrMember(*hello, "key_storage"), "KEY_STORAGE_TPM");
  EXPECT_TRUE(gateway.WaitOne("hello_ack")) << log_->Text();
  EXPECT_TRUE(log_->WaitForText("clé agent créée dans le TPM", 1)) << log_->Text();

  base::Result<config::State> state = config::LoadState(paths_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->key_provider, platform::kPlatformCryptoProvider);
  EXPECT_FALSE(Stop());
  // What the platform root keeps of the key is the TPM's wrapping of it.
  const std::filesystem::path file = dir_.path() / "platform" / "keys" / "tpm" / "users" /
                                     std::to_string(::geteuid()) / (state->key_name + ".pem");
  EXPECT_EQ(testing::ReadText(file).rfind("-----BEGIN TSS2 PRIVATE KEY-----", 0), 0u);
}
#endif

// The stop must reach the gateway as a close 1000 every time, whichever of the read task and
// the connection's own task sees the end of the service first.
TEST_F(InProcessAgentTest, EveryStopSendsClose1000ToTheGateway) {
  TestGateway gateway(dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  constexpr int kStops = 12;
  for (int i = 0; i < kStops; ++i) {
    SCOPED_TRACE(i);
    Start(gateway, i == 0 ? "T-1" : "", /*fake_clock=*/false);
    ASSERT_EQ(gateway.Wait("hello_ack", i + 1).size(), static_cast<size_t>(i + 1)) << log_->Text();
    // Connected: the acknowledgement was taken (a stop while it is awaited ends the attempt
    // without a close).
    ASSERT_TRUE(log_->WaitForText("connecté au serveur", i + 1)) << log_->Text();
    base::Error result = Stop();
    EXPECT_FALSE(result) << result.message();
    std::vector<boost::json::object> closed = gateway.Wait("ws_closed", i + 1);
    ASSERT_EQ(closed.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(IntMember(closed[static_cast<size_t>(i)], "code"), 1000)
        << boost::json::serialize(closed[static_cast<size_t>(i)]);
    EXPECT_EQ(StrMember(closed[static_cast<size_t>(i)], "reason"), "arrêt de l'agent");
  }
}

// The socket alone: a read ended by its context leaves the WebSocket able to send its close
// (a cancelled read of the stream would leave it failed, and the close would be lost).
TEST_F(InProcessAgentTest, ReadEndedByItsContextLeavesTheSocketAbleToSendItsClose) {
  TestGateway gateway(dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  Start(gateway, "T-1", /*fake_clock=*/false);
  ASSERT_TRUE(gateway.WaitOne("hello_ack")) << log_->Text();
  ASSERT_FALSE(Stop());

  // The agent's own identity, as the reconnect loop builds it.
  base::Result<config::State> state = config::LoadState(paths_);
  ASSERT_TRUE(state);
  base::Result<std::shared_ptr<identity::Key>> key = identity::OpenKey(
      system_.key_storage, state->key_provider, state->key_name, state->key_machine);
  ASSERT_TRUE(key) << key.error().message();
  base::Result<std::string> chain = config::ReadFile(paths_.CertChain);
  ASSERT_TRUE(chain);
  base::Result<identity::ClientCertificate> certificate = (*key)->TLSCertificate(*chain);
  ASSERT_TRUE(certificate) << certificate.error().message();
  base::Result<config::LoadedConfig> loaded = config::LoadConfig(paths_);
  ASSERT_TRUE(loaded);
  base::Result<config::CertPool> pool = loaded->config.CAPool();
  ASSERT_TRUE(pool);
  netpath::TLSConfig tls;
  tls.min_version = TLS1_3_VERSION;
  tls.roots = *pool;
  tls.certificate = *certificate;
  netpath::Dialer::Options options;
  options.host_names = system_.host_names;
  netpath::Dialer dialer(std::move(options));
  base::Result<DialedSocket> dialed =
      DialGatewaySocket(base::Background(), dialer, tls, state->gateway_url, base::SystemClock());
  ASSERT_TRUE(dialed) << dialed.error().message();
  ASSERT_EQ(gateway.Wait("ws_open", 2).size(), 2u);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<GatewaySocket::Message> got = base::Fail(base::New("pas lu"));
  std::thread reader([&, ctx = ctx] { got = dialed->socket->read(ctx); });
  std::this_thread::sleep_for(100ms);  // lets the read reach the stream
  cancel();
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().message();

  auto [bounded, stop] = base::WithTimeout(base::Background(), 5s);
  (void)dialed->socket->close(bounded, 1000, "fin du test");
  stop();
  dialed->socket->abort();
  std::vector<boost::json::object> closed = gateway.Wait("ws_closed", 2);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(IntMember(closed[1], "code"), 1000) << boost::json::serialize(closed[1]);
  EXPECT_EQ(StrMember(closed[1], "reason"), "fin du test");
}

// A close from the gateway that tells the agent to stay away: the next dial waits the whole
// delay the code asks for, and not a moment less.
struct CloseCase {
  const char* name;
  int code;
  base::Duration wait;
  const char* retry_in;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ReconnectAfterCloseTest : public InProcessAgentTest,
                                public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ReconnectAfterCloseTest, NextDialWaitsTheDelayOfTheCloseCode) {
  const CloseCase& c = GetParam();
  TestGateway gateway(dir_.path(),
                      R"({"connect": {"queue": [{"after_hello": [
                            {"do": "close", "code": )" +
                          std::to_string(c.code) + R"(, "reason": "reste à l'écart"}]}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  // Every draw is 7 s: the backoff's first delay (at most 2 s) is below 300 s, so a 4409 makes
  // it 300 s plus a random part of 7 s.
  random_.SetValues({Ns(7s)});
  Start(gateway, "T-1");

  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed) << log_->Text();
  EXPECT_EQ(IntMember(*closed, "sent_code"), c.code) << boost::json::serialize(*closed);
  ASSERT_TRUE(log_->WaitForText("connexion au serveur perdue")) << log_->Text();
  EXPECT_EQ(log_->Count(std::string("\"retry_in\":\"") + c.retry_in + "\""), 1) << log_->Text();
  EXPECT_EQ(HealthStatus(), "disconnected");

  auto again = CrossWait(gateway, c.wait, "ws_open", 1);
  ASSERT_TRUE(again) << log_->Text();
  EXPECT_TRUE(BoolMember(*again, "cert_is_latest")) << boost::json::serialize(*again);
  ASSERT_TRUE(gateway.Wait("hello", 2).size() == 2) << log_->Text();
  EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
  EXPECT_FALSE(Stop());
}

INSTANTIATE_TEST_SUITE_P(Codes, ReconnectAfterCloseTest,
                         ::testing::Values(CloseCase{"Conflict4409", 4409, 307s, "5m7s"},
                                           CloseCase{"UpgradeRequired4426", 4426, 6h, "6h0m0s"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(InProcessAgentTest, WithoutTokenLooksEverySixtySecondsAndAfterARefusalPausesFiveMinutes) {
  TestGateway gateway(dir_.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  Start(gateway, "");

  // Neither token nor installation code: nothing is sent, the agent looks again after 60 s.
  ASSERT_TRUE(log_->WaitForText("agent non enrôlé")) << log_->Text();
  EXPECT_EQ(HealthStatus(), "enrolling");
  EXPECT_FALSE(std::filesystem::exists(paths_.EnrollResult));
  WriteToken("T-périmé");
  auto refused = CrossWait(gateway, 60s, "enroll_answer", 0);
  ASSERT_TRUE(refused) << log_->Text();
  EXPECT_EQ(IntMember(*refused, "status"), 403);

  // The refusal is left for the wizard, the token is gone, and the next look is 300 s away.
  ASSERT_TRUE(log_->WaitForText("enrollment refusé : le jeton ou le code est invalide"))
      << log_->Text();
  ASSERT_TRUE(WaitEnrollResult());
  auto result = config::LoadEnrollResult(paths_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "refused");
  EXPECT_EQ(result->detail, "enrollment refusé par le serveur: HTTP 403 invalid-token");
  EXPECT_TRUE(result->at.Equal(clock_.Now().UTC())) << result->at.Format3339Nano();
  EXPECT_FALSE(std::filesystem::exists(paths_.Token));

  // A new token left during the pause is used once it is over.
  WriteToken("T-1");
  auto accepted = CrossWait(gateway, 300s, "enroll_answer", 1);
  ASSERT_TRUE(accepted) << log_->Text();
  EXPECT_EQ(IntMember(*accepted, "status"), 201);
  ASSERT_TRUE(gateway.WaitOne("hello")) << log_->Text();
  EXPECT_FALSE(std::filesystem::exists(paths_.EnrollResult));
  EXPECT_FALSE(Stop());
}

TEST_F(InProcessAgentTest, BusyGatewayIsRetriedOnTheBackoffWhateverItsRetryAfterSays) {
  TestGateway gateway(dir_.path(),
                      R"({"enroll": {"queue": [{"status": 429, "retry_after": 120},
                                               {"status": 503, "retry_after": 600}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  // The backoff draws its delays below ceilings of 2 s, then 4 s: 1.5 s, then 3 s.
  random_.SetValues({Ns(1500ms), Ns(3s)});
  Start(gateway, "T-1");

  auto busy = gateway.WaitOne("enroll_answer");
  ASSERT_TRUE(busy) << log_->Text();
  EXPECT_EQ(IntMember(*busy, "status"), 429);
  ASSERT_TRUE(log_->WaitForText("\"retry_in\":\"2s\"")) << log_->Text();  // 1.5 s, shown rounded
  ASSERT_TRUE(WaitEnrollResult());
  auto retrying = config::LoadEnrollResult(paths_);
  ASSERT_TRUE(retrying) << retrying.error().message();
  EXPECT_EQ(retrying->status, "retrying");
  EXPECT_EQ(retrying->detail, "enrollment impossible pour le moment: HTTP 429");
  EXPECT_TRUE(std::filesystem::exists(paths_.Token));  // kept for the next attempt

  auto unavailable = CrossWait(gateway, 1500ms, "enroll_answer", 1);
  ASSERT_TRUE(unavailable) << log_->Text();
  EXPECT_EQ(IntMember(*unavailable, "status"), 503);
  ASSERT_TRUE(log_->WaitForText("\"retry_in\":\"3s\"")) << log_->Text();
  EXPECT_TRUE(Eventually(
      [&] {
        auto result = config::LoadEnrollResult(paths_);
        return result && result->detail == "enrollment impossible pour le moment: HTTP 503";
      },
      kAcrossProcesses));

  auto enrolled = CrossWait(gateway, 3s, "enroll_answer", 2);
  ASSERT_TRUE(enrolled) << log_->Text();
  EXPECT_EQ(IntMember(*enrolled, "status"), 201);
  ASSERT_TRUE(gateway.WaitOne("hello")) << log_->Text();
  EXPECT_FALSE(std::filesystem::exists(paths_.EnrollResult));
  EXPECT_FALSE(std::filesystem::exists(paths_.Token));

  // Each attempt had a key of its own.
  std::vector<boost::json::object> requests = gateway.Records("enroll_request");
  ASSERT_EQ(requests.size(), 3u);
  std::set<std::string> csrs;
  for (const auto& r : requests) {
    csrs.insert(boost::json::serialize(testing::Member(r, {"detail", "request", "csr_pem"})));
  }
  EXPECT_EQ(csrs.size(), 3u);
  EXPECT_FALSE(Stop());
}

TEST_F(InProcessAgentTest, RenewedCertificateWaitsForTheBusyFlagThenReconnectsWithIt) {
  TestGateway gateway(dir_.path(), R"({"enroll": {"default": {"cert_days": 20}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  Start(gateway, "T-1");
  // A remote-control session holds the busy flag from before the renewal.
  ASSERT_TRUE(agent_->tryTakeBusy());

  auto first = gateway.WaitOne("ws_open");
  ASSERT_TRUE(first) << log_->Text();
  ASSERT_TRUE(log_->WaitForText("certificat renouvelé, activation dès que le poste est libre"))
      << log_->Text();
  auto renewed = gateway.WaitOne("renew_answer");
  ASSERT_TRUE(renewed);
  // The new chain is stored at once, but not used yet.
  EXPECT_EQ(config::ReadFile(paths_.CertChain).value_or(""), testing::RenewedChain(*renewed));

  // While the session runs, every 5 s tick finds the flag taken: the connection stays.
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(clock_.WaitForTimers(kHealthAndConnection));
    clock_.Advance(5s);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gateway.Records("ws_closed").size(), 0u);

  agent_->releaseBusy();
  ASSERT_TRUE(clock_.WaitForTimers(kHealthAndConnection));
  clock_.Advance(5s);
  auto closed = gateway.WaitOne("ws_closed");
  ASSERT_TRUE(closed) << log_->Text();
  EXPECT_EQ(IntMember(*closed, "code"), 1000);
  EXPECT_EQ(StrMember(*closed, "reason"), "activation du certificat renouvelé");
  std::vector<boost::json::object> opens = gateway.Wait("ws_open", 2);
  ASSERT_EQ(opens.size(), 2u) << log_->Text();
  EXPECT_TRUE(BoolMember(opens[1], "cert_is_latest")) << boost::json::serialize(opens[1]);
  EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
  EXPECT_TRUE(agent_->tryTakeBusy());  // the activation gave the flag back
  EXPECT_FALSE(Stop());
}

// Upgrade answers that are not the agent's protocol: a redirect (not followed, even to the
// gateway's own address) and a sub-protocol other than "vls.agent.v1" (none, or another one).
// Each ends the attempt before any hello with its error, which the reconnect loop treats as any
// disconnection: the health file and the log say why, and the next dial waits the backoff.
struct UpgradeCase {
  const char* name;
  const char* connect;  // the queued answer; $URL stands for the gateway's own address
  const char* err;
  int refused_with;  // the HTTP status of a refused upgrade; 0 when the WebSocket was opened
};
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class UpgradeAnswerTest : public InProcessAgentTest,
                          public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeAnswerTest, FailsTheAttemptBeforeTheHelloAndIsRetriedAfterTheBackoff) {
  const UpgradeCase& c = GetParam();
  TestGateway gateway(dir_.path(), "{}");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  std::string connect = c.connect;
  if (size_t at = connect.find("$URL"); at != std::string::npos) {
    connect.replace(at, 4, gateway.Info("gateway_url"));
  }
  ASSERT_TRUE(gateway.Post("/queue/connect", connect));
  // The backoff's first delay, drawn below its ceiling of 2 s: 1.5 s.
  random_.SetValues({Ns(1500ms)});
  Start(gateway, "T-1");

  ASSERT_TRUE(log_->WaitForText("connexion au serveur perdue")) << log_->Text();
  EXPECT_EQ(log_->Count(std::string("\"err\":\"") + c.err + "\",\"retry_in\":\"2s\""), 1)
      << log_->Text();
  auto health = config::LoadHealth(paths_);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, "disconnected");
  EXPECT_EQ(health->detail, c.err);

  std::vector<boost::json::object> refused = gateway.Records("ws_refused");
  std::vector<boost::json::object> opened = gateway.Records("ws_open");
  if (c.refused_with != 0) {
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(IntMember(refused[0], "status"), c.refused_with);
    EXPECT_TRUE(opened.empty()) << boost::json::serialize(opened[0]);
  } else {
    EXPECT_TRUE(refused.empty());
    ASSERT_EQ(opened.size(), 1u);
    // The socket is dropped at once: no hello, no close handshake.
    auto closed = gateway.WaitOne("ws_closed");
    ASSERT_TRUE(closed);
    EXPECT_NE(IntMember(*closed, "code"), 1000) << boost::json::serialize(*closed);
  }
  EXPECT_TRUE(gateway.Records("hello").empty());

  // Nothing more until the backoff's delay has passed (a redirect followed would have shown
  // itself as a second upgrade by now); then the agent dials again and connects.
  auto again = CrossWait(gateway, 1500ms, "ws_open", static_cast<int>(opened.size()));
  ASSERT_TRUE(again) << log_->Text();
  EXPECT_EQ(StrMember(*again, "subprotocol"), "vls.agent.v1");
  EXPECT_EQ(gateway.Records("ws_refused").size(), refused.size());
  ASSERT_TRUE(gateway.WaitOne("hello")) << log_->Text();
  EXPECT_TRUE(WaitHealth("connected")) << HealthStatus();
  EXPECT_FALSE(Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpgradeAnswerTest,
    ::testing::Values(UpgradeCase{"Redirect302", R"({"http_status": 302, "location": "$URL"})",
                                  "websocket: bad handshake (HTTP 302)", 302},
                      UpgradeCase{"Redirect307", R"({"http_status": 307, "location": "$URL"})",
                                  "websocket: bad handshake (HTTP 307)", 307},
                      UpgradeCase{"NoSubprotocol", R"({"subprotocol": "none"})",
                                  "sous-protocole non négocié", 0},
                      UpgradeCase{"OtherSubprotocol", R"({"subprotocol": "other"})",
                                  "sous-protocole non négocié", 0}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

// An enrolled state whose gateway URL is not wss (here ws, on the gateway's own host and port):
// the agent never dials it, so no certificate renewal goes out either, although the certificate
// is due for one; every attempt ends with "URL de gateway invalide" and the usual backoff.
TEST_F(InProcessAgentTest, GatewayUrlOtherThanWssIsNeverDialledNorRenewedThrough) {
  // Certificates of 20 days: any connection would ask for a renewal at once. The first run's
  // only upgrade is refused, so that it enrols and renews nothing.
  TestGateway gateway(dir_.path(), R"({"enroll": {"default": {"cert_days": 20}},
                                       "renew": {"default": {"cert_days": 20}},
                                       "connect": {"queue": [{"http_status": 503}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  random_.SetValues({Ns(1500ms)});
  Start(gateway, "T-1");
  ASSERT_TRUE(gateway.WaitOne("ws_refused")) << log_->Text();
  ASSERT_TRUE(log_->WaitForText("connexion au serveur perdue")) << log_->Text();
  ASSERT_FALSE(Stop());

  base::Result<config::State> state = config::LoadState(paths_);
  ASSERT_TRUE(state);
  std::string wss = state->gateway_url;
  ASSERT_EQ(wss.rfind("wss://", 0), 0u) << wss;
  state->gateway_url = "ws://" + wss.substr(6);
  ASSERT_FALSE(config::SaveState(paths_, *state));
  const size_t upgrades = gateway.Records("ws_refused").size() + gateway.Records("ws_open").size();

  log_ = std::make_shared<CapturedLog>(kAcrossProcesses.limit);
  Start(gateway, "");
  ASSERT_TRUE(log_->WaitForText("connexion au serveur perdue")) << log_->Text();
  EXPECT_EQ(log_->Count("\"err\":\"URL de gateway invalide\",\"retry_in\":\"2s\""), 1)
      << log_->Text();
  auto health = config::LoadHealth(paths_);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, "disconnected");
  EXPECT_EQ(health->detail, "URL de gateway invalide");

  // The next attempt after the delay fails the same way, still without a dial.
  ASSERT_TRUE(clock_.WaitForTimers(kHealthAndWait));
  clock_.Advance(1500ms);
  ASSERT_TRUE(log_->WaitForText("connexion au serveur perdue", 2)) << log_->Text();
  EXPECT_EQ(log_->Count("\"err\":\"URL de gateway invalide\""), 2) << log_->Text();
  EXPECT_EQ(gateway.Records("ws_refused").size() + gateway.Records("ws_open").size(), upgrades);
  EXPECT_TRUE(gateway.Records("tls_error").empty());
  EXPECT_TRUE(gateway.Records("renew_request").empty());
  EXPECT_EQ(config::LoadState(paths_)->gateway_url, state->gateway_url);  // left as it was
  EXPECT_FALSE(Stop());
}

}  // namespace
}  // namespace vls::core

namespace vls::core {
namespace {

// A session of the in-process engine that streams until its context ends (the gateway's
// SessionClose, the connection's end), as a session whose viewer stays does.
class UntilEndSession final : public localSession {
 public:
  explicit UntilEndSession(std::string* url) : url_(url) {}
  std::string relay(const base::Context& ctx, const std::string& streamURL, const config::CertPool&,
                    const std::string&, session::Link*) override {
    *url_ = streamURL;
    ctx.Done().Wait();
    return "EXPIRED";
  }
  void close() override {}

 private:
  std::string* url_;
};

// Accepts every offer, after recording the parameters it was started with.
class AcceptingEngine final : public localEngine {
 public:
  base::Result<localStart> start(const session::StartParams& params) override {
    std::lock_guard lock(mu);
    started.push_back(params);
    return localStart{std::make_unique<UntilEndSession>(&streamURL), session::Decision::kAccepted};
  }
  std::mutex mu;
  std::vector<session::StartParams> started;
  std::string streamURL;
};

TEST_F(InProcessAgentTest, AnOfferIsAcceptedOthersAreBusyOrRefusedByTheFloorAndTheCloseEndsIt) {
  TestGateway gateway(dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  auto engine = std::make_shared<AcceptingEngine>();
  engine_ = engine;
  Start(gateway, "T-1", /*fake_clock=*/false);
  ASSERT_TRUE(log_->WaitForText("connecté au serveur")) << log_->Text();

  ASSERT_TRUE(gateway.Post("/links/all/actions", R"({"do": "session_offer", "session_id": "s-1",
      "technician_name": "Julie Martin", "capabilities": ["CONTROL_INPUT", "REBOOT"],
      "consent_required": false, "consent_timeout_seconds": 0, "stream_token": "jeton-1"})"));
  auto accepted = gateway.WaitOne("session_response");
  ASSERT_TRUE(accepted) << log_->Text();
  EXPECT_EQ(StrMember(*accepted, "session_id"), "s-1");
  EXPECT_EQ(StrMember(*accepted, "decision"), "SESSION_DECISION_ACCEPTED");
  EXPECT_TRUE(NoProblems(*accepted)) << boost::json::serialize(*accepted);
  {
    std::lock_guard lock(engine->mu);
    ASSERT_EQ(engine->started.size(), 1u);
    EXPECT_EQ(engine->started[0].TechnicianName, "Julie Martin");
    EXPECT_EQ(engine->started[0].DeviceName, "PC-TEST-01");
    EXPECT_TRUE(engine->started[0].Control);
    EXPECT_TRUE(engine->started[0].ConsentRequired);  // no unattended access on this PC
    EXPECT_EQ(engine->started[0].ConsentTimeout, 60s);
  }

  // While it runs: a second offer is busy, and once the floor disables remote control an
  // offer is refused for that before the busy flag is looked at.
  ASSERT_TRUE(
      gateway.Post("/links/all/actions", R"({"do": "session_offer", "session_id": "s-2"})"));
  std::vector<boost::json::object> answers = gateway.Wait("session_response", 2);
  ASSERT_EQ(answers.size(), 2u) << log_->Text();
  EXPECT_EQ(StrMember(answers[1], "session_id"), "s-2");
  EXPECT_EQ(StrMember(answers[1], "decision"), "SESSION_DECISION_BUSY");
  EXPECT_EQ(StrMember(answers[1], "detail_text"), "");
  {
    auto key = system_.registry->CreateKey(platform::RootKey::kLocalMachine, policy::kPolicyKey,
                                           platform::KeyAccess::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetDWordValue("DisableRemoteDesktop", 1));
  }
  ASSERT_TRUE(
      gateway.Post("/links/all/actions", R"({"do": "session_offer", "session_id": "s-3"})"));
  answers = gateway.Wait("session_response", 3);
  ASSERT_EQ(answers.size(), 3u) << log_->Text();
  EXPECT_EQ(StrMember(answers[2], "session_id"), "s-3");
  EXPECT_EQ(StrMember(answers[2], "decision"), "SESSION_DECISION_LOCAL_POLICY");
  EXPECT_EQ(StrMember(answers[2], "detail_text"), "prise en main désactivée sur ce poste");
  EXPECT_EQ(gateway.Records("session_close").size(), 0u);

  // The gateway ends the session: the agent closes it with the engine's reason.
  ASSERT_TRUE(
      gateway.Post("/links/all/actions", R"({"do": "session_close", "session_id": "s-1"})"));
  auto closed = gateway.WaitOne("session_close");
  ASSERT_TRUE(closed) << log_->Text();
  EXPECT_EQ(StrMember(*closed, "session_id"), "s-1");
  EXPECT_EQ(StrMember(*closed, "reason"), "EXPIRED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);
  for (const auto& answer : gateway.Records("session_response")) {
    EXPECT_TRUE(NoProblems(answer)) << boost::json::serialize(answer);
  }
  {
    std::lock_guard lock(engine->mu);
    std::string want = gateway.Info("gateway_url");
    ASSERT_NE(want.find("/agent/v1/connect"), std::string::npos);
    want.replace(want.find("/agent/v1/connect"), 17, "/agent/v1/sessions/s-1/stream");
    EXPECT_EQ(engine->streamURL, want);
  }
  EXPECT_EQ(log_->Text().find("jeton-1"), std::string::npos);
  EXPECT_FALSE(Stop());
}

}  // namespace
}  // namespace vls::core
