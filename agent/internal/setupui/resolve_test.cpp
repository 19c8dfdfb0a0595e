// The code resolution against the test gateway over real TLS on loopback.
#ifndef _WIN32

#include "agent/internal/setupui/resolve.hpp"

#include <gtest/gtest.h>

#include <future>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::setupui {
namespace {

using namespace std::chrono_literals;
using core::testing::ReadText;
using core::testing::TestGateway;

// Already without the hyphens that the wizard's hint shows: resolveCode sends the code as it is
// given.
constexpr const char* kCode = "H4ZN8CVE3GBA";

// One gateway serves the whole suite, while the configuration and the dialer are new for each
// test, so a test may alter cfg_ freely.
class ResolveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new platform::TempDirForTests();
    gateway_ = new TestGateway(dir_->path(), "{}");
  }
  // The reverse of the creation order: the gateway was given the folder's path and goes first.
  static void TearDownTestSuite() {
    delete gateway_;
    delete dir_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test's body from running, so a gateway that did not start
    // is reported here with its own errors.
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
    // The gateway outlives each test; the reset keeps one test's scripted behaviour from reaching
    // the next.
    ASSERT_TRUE(gateway_->Post("/reset", R"({"behaviour": true})"));
    cfg_.server_url = gateway_->Info("server_url") + "//";  // trailing slashes are dropped
    cfg_.server_ca_pem = ReadText(gateway_->InfoPath("ca_file"));
  }

  // Enters at resolveCode, so the CA parsing and the TLS setup are exercised too. cfg_ is read at
  // each call, which lets a test change it between two calls.
  base::Result<Resolution> Resolve(const base::Clock& clock = base::SystemClock()) {
    return resolveCode(base::Background(), cfg_, kCode, dialer_, clock);
  }

  static platform::TempDirForTests* dir_;
  static TestGateway* gateway_;
  config::Config cfg_;
  netpath::Dialer dialer_{netpath::Dialer::Options{}};
};

platform::TempDirForTests* ResolveTest::dir_ = nullptr;
TestGateway* ResolveTest::gateway_ = nullptr;

constexpr const char* kUnavailable =
    "Le service d’installation est indisponible. Réessayez dans quelques instants.";
constexpr const char* kInvalidAnswer =
    "Réponse du serveur invalide. Réessayez ou contactez votre technicien.";

// Each case scripts one answer, makes one resolution and compares either the Resolution or the
// exact sentence.
TEST_F(ResolveTest, Answers) {
  // 70 KiB is 71680 bytes, over the limit of 65536, so the cut falls inside the name and the JSON
  // is unfinished. The pad_to case is also over the limit, yet succeeds because its object is
  // complete before the cut.
  const std::string long_name(70 * 1024, 'x');
  struct Case {
    std::string queued;  // one answer of the gateway's "resolve" behaviour
    // Empty when the case expects a failure; `error` is compared only then.
    std::optional<Resolution> answer;
    std::string error;
  };
  const Case cases[] = {
      {"{}", Resolution{true, "Velisto Démo", "Siège"}, ""},
      {R"({"bound": false})", Resolution{false, "", ""}, ""},
      {R"({"body": "{\"bound\":false,\"organization_name\":\"\",\"site_name\":\"\",\"plus\":1}"})",
       Resolution{false, "", ""}, ""},
      {R"({"pad_to": 70000})", Resolution{true, "Velisto Démo", "Siège"}, ""},
      {R"({"site_name": "  "})", std::nullopt,
       "Le code ne contient pas un rattachement complet. Demandez un nouveau code."},
      {R"({"organization_name": ""})", std::nullopt,
       "Le code ne contient pas un rattachement complet. Demandez un nouveau code."},
      {R"({"status": 401})", std::nullopt,
       "Code invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre technicien."},
      {R"({"codes": ["AAAABBBBCCCC"]})", std::nullopt,
       "Code invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre technicien."},
      {R"({"status": 429})", std::nullopt,
       "Trop de tentatives. Patientez une minute avant de réessayer."},
      {R"({"status": 302})", std::nullopt, kUnavailable},
      {R"({"status": 500})", std::nullopt, kUnavailable},
      {R"({"status": 503})", std::nullopt, kUnavailable},
      {R"({"status": 201})", std::nullopt, kUnavailable},
      {R"({"body": "{pas du json"})", std::nullopt, kInvalidAnswer},
      {R"({"body": "{\"bound\": \"oui\"}"})", std::nullopt, kInvalidAnswer},
      {R"({"organization_name": ")" + long_name + R"("})", std::nullopt, kInvalidAnswer},
  };
  for (const Case& c : cases) {
    // Shortened so that the case with the 70 KiB name does not flood a failure's output.
    SCOPED_TRACE(c.queued.substr(0, 80));
    // Queued before the call, since Resolve blocks until it has its answer.
    ASSERT_TRUE(gateway_->Post("/queue/resolve", c.queued));
    base::Result<Resolution> got = Resolve();
    if (c.answer) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.answer);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Every request had the expected shape: {"code"} of the normalised code, as JSON.
  for (const boost::json::object& r : gateway_->Records("resolve_request")) {
    EXPECT_EQ(r.at("code"), kCode);
    EXPECT_TRUE(core::testing::NoProblems(r)) << boost::json::serialize(r);
  }
}

// The first two failures happen in the round trip and share its sentence; the third is found
// before any connection is made.
TEST_F(ResolveTest, TransportFailures) {
  constexpr const char* kNoConnection =
      "Connexion sécurisée impossible. Vérifiez Internet, la date du PC et l’accès HTTPS, puis "
      "réessayez.";
  // Another authority: the TLS handshake fails.
  cfg_.server_ca_pem = config::testing::NewCAPem("autre autorité");
  base::Result<Resolution> got = Resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kNoConnection);
  // Nobody listening.
  cfg_.server_ca_pem = ReadText(gateway_->InfoPath("ca_file"));
  cfg_.server_url = "https://127.0.0.1:1";
  got = Resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kNoConnection);
  // A CA that does not parse.
  cfg_.server_ca_pem = "pas un certificat";
  // The URL still points at the port where nobody listens. Getting the certificate's sentence
  // therefore also shows that the CA is checked first.
  got = Resolve();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "Le certificat du serveur intégré est invalide. Téléchargez à nouveau l’installateur.");
}

// The client runs on a fake clock and the gateway delays its answer by 120 s, so what ends the
// call is the client's own limit, without 15 s of real waiting.
TEST_F(ResolveTest, ASlowAnswerEndsAfterFifteenSeconds) {
  base::FakeClock clock(base::Time::Unix(1'800'000'000));
  ASSERT_TRUE(gateway_->Post("/queue/resolve", R"({"delay_seconds": 120})"));
  // Resolve blocks, so it runs on another thread while this one moves the clock. The lambda refers
  // to `clock` and the fixture, which is sound because the future of std::async waits for its
  // thread before it is destroyed.
  auto resolving = std::async(std::launch::async, [&] { return Resolve(clock); });
  // Once the gateway holds the request, 15 s of the client's clock end it.
  ASSERT_TRUE(gateway_->WaitOne("resolve_request"));
  // Both sides of the limit: at 14.999 s the call must still be pending, and the next millisecond
  // reaches 15 s and ends it. Advancing before the gateway has the request could end the call
  // before it was sent.
  clock.Advance(kResolveTimeout - 1ms);
  // A wait of zero only looks at the state; it does not give the call more time.
  EXPECT_EQ(resolving.wait_for(0s), std::future_status::timeout);
  clock.Advance(1ms);
  // Blocks until the client gives up. An expired limit has no sentence of its own and reads like
  // any other failed connection.
  base::Result<Resolution> got = resolving.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "Connexion sécurisée impossible. Vérifiez Internet, la date du PC et l’accès HTTPS, "
            "puis réessayez.");
}

}  // namespace
}  // namespace vls::setupui

#endif  // _WIN32
