// Enrolment: the wait between attempts on a fake clock, and one attempt against scripted
// answers of the gateway (no network: the HTTPS client is a stand-in that records the request).
#include "agent/internal/core/gateway/enrolment.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <deque>
#include <filesystem>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/agent/agent.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/swtpm_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

namespace ct = config::testing;
using namespace std::chrono_literals;
using base::testing::Eventually;

// Runs AgentEnrolment on a real Agent whose folders, clock, randomness and key storage belong to
// the test. A test sets answer_ to play the gateway, or enrolment_.attempt to replace the whole
// attempt and look at the loop alone.
class EnrolmentTest : public ::testing::Test {
 protected:
  EnrolmentTest()
      : clock_(base::Time::Unix(1767225600)),
        agent_(config::NewPaths(dir_.path()), true, logging::Logger(),
               platform::NewKeyStorageForTests(dir_.path() / "platform"), clock_, random_),
        enrolment_(agent_, inventory::Sources{},
                   [this](const base::Context&, const HttpsRequest& req) {
                     // Recorded before the answer is made, so sent_ also holds the requests whose
                     // answer is a failure.
                     sent_.push_back(req.request);
                     return answer_(req.request);
                   }) {
    // The trailing slash is deliberate: the URL expected in the tests has a single one before
    // "agent".
    cfg_.server_url = "https://gw.example/";
    ca_key_ = ct::NewKey();
    ca_ = ct::MakeCert({.cn = "ca", .key = ca_key_.get(), .kind = ct::Kind::kCA});
    cfg_.server_ca_pem = ct::Pem(ca_.get());
  }

  // An Error converts to true when there is one, hence ASSERT_FALSE for a write that has to
  // succeed.
  void WriteToken(const std::string& text) {
    ASSERT_FALSE(config::WriteFileAtomic(agent_.basics().paths.Token, text));
  }

  // A well-formed 201 answer for the last request: a chain on its CSR's key, its nonce.
  netpath::HttpResponse Created(const netpath::HttpRequest& req, const std::string& agent_id,
                                const std::string& url) {
    auto body = boost::json::parse(req.body).as_object();
    std::string csr_pem(body["csr_pem"].as_string());
    BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
    X509_REQ* csr = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The leaf is issued on the public key taken from the request, because enroll joins the chain
    // to the private key it has just created. X509_REQ_get0_pubkey lends its pointer, so the
    // request is freed only after the certificate is made.
    std::shared_ptr<X509> leaf = ct::MakeCert({.key = X509_REQ_get0_pubkey(csr),
                                               .san = "URI:urn:velisto:agent:a",
                                               .eku = "clientAuth",
                                               .issuer = ca_.get(),
                                               .issuer_key = ca_key_.get()});
    X509_REQ_free(csr);
    boost::json::object answer;
    answer["agent_id"] = agent_id;
    answer["status"] = "ACTIVE";
    // The leaf comes first and its issuer after it, the usual order of a TLS chain.
    answer["certificate_chain_pem"] = ct::Pem(leaf.get()) + ct::Pem(ca_.get());
    answer["device"] = {
        {"display_name", "PC-1"}, {"organization_name", "Org"}, {"site_name", "Site"}};
    answer["gateway_url"] = url;
    // Copied as the base64 text it came in, which is the form enroll compares.
    answer["nonce"] = body["nonce"];
    return netpath::HttpResponse{201, "Created", {}, boost::json::serialize(answer)};
  }

  // Members are built in the order of their declaration: the folder, the clock and the random
  // source have to stay above agent_, which receives them, and agent_ above enrolment_.
  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  base::FakeRandom random_;
  Agent agent_;
  std::function<base::Result<netpath::HttpResponse>(const netpath::HttpRequest&)> answer_;
  std::vector<netpath::HttpRequest> sent_;
  AgentEnrolment enrolment_;
  config::Config cfg_;
  std::shared_ptr<EVP_PKEY> ca_key_;
  std::shared_ptr<X509> ca_;
};

TEST_F(EnrolmentTest, WaitsSixtySecondsWithoutTokenFiveMinutesAfterRefusalAndBacksOffOtherwise) {
  // One error for each branch of the loop, in turn: no token, refused, any other. The fourth
  // attempt succeeds and ends it.
  std::deque<base::Error> script = {errNoToken,
                                    base::Errorf("{}: HTTP 403 invalid-token", errEnrollRefused),
                                    base::Errorf("{}: HTTP 503", errEnrollUnavailable)};
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<int> attempts{0};
  config::State enrolled;
  enrolled.agent_id = "agt-1";
  enrolment_.attempt = [&](const base::Context&,
                           const config::Config&) -> base::Result<config::State> {
    int n = attempts++;
    if (n < 3) return base::Fail(script[static_cast<size_t>(n)]);
    return enrolled;
  };
  random_.SetValues({1500000000});  // the backoff's draw: 1.5 s of its first 2 s ceiling

  // A placeholder that the thread overwrites; it is read again only after join, so it needs no
  // lock.
  base::Result<config::State> got = base::Fail(base::New("not yet"));
  std::thread run([&] { got = enrolment_.ensureEnrolled(base::Background(), cfg_); });

  struct Step {
    base::Duration wait;
    const char* result;  // the enroll result's status after the attempt before the wait
  } steps[] = {{60s, ""}, {300s, "refused"}, {1500ms, "retrying"}};
  // Total fake time is 60 s + 300 s + 1.5 s; no real time is waited for these delays.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Eventually([&] { return attempts == i + 1; }));
    // The attempt is counted before the loop goes to sleep. Advancing the clock before its timer
    // exists would start the wait from the later time, and the loop would then never wake.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    // Read while the loop sleeps, so the outcome of the attempt is already written. The first
    // round finds no file, since a missing token reports nothing.
    base::Result<config::EnrollResult> result = config::LoadEnrollResult(agent_.basics().paths);
    EXPECT_EQ(result ? result->status : "", steps[i].result) << i;
    // Stops one nanosecond short of the wait, then gives the last one: the pair pins the wait from
    // both sides.
    clock_.Advance(steps[i].wait - 1ns);
    EXPECT_EQ(attempts, i + 1) << "attempt " << i << " came before its wait";
    clock_.Advance(1ns);
  }
  run.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->agent_id, "agt-1");
}

TEST_F(EnrolmentTest, AnswersOtherThanCreatedAreRefusalsOrRetries) {
  // One answer of the gateway and what enroll makes of it; token_kept tells a retry from a
  // refusal, which deletes the token.
  struct Case {
    const char* name;
    std::function<base::Result<netpath::HttpResponse>(const netpath::HttpRequest&)> answer;
    base::Error sentinel;  // none: an error of its own
    std::string text;
    bool token_kept;
  };
  // The lambda captures code and body by value because it is called long after status has
  // returned.
  auto status = [](int code, std::string body = "") {
    return [code, body](const netpath::HttpRequest&) -> base::Result<netpath::HttpResponse> {
      return netpath::HttpResponse{code, "", {}, body};
    };
  };
  // The texts ending in a space are those of refusals without a problem type: the format still
  // puts a space before the empty text.
  const Case cases[] = {
      {"200", status(200), errEnrollRefused, "enrollment refusé par le serveur: HTTP 200 ", false},
      {"redirect", status(302), errEnrollRefused, "enrollment refusé par le serveur: HTTP 302 ",
       false},
      {"403 with problem", status(403, R"({"type":"invalid-token"})"), errEnrollRefused,
       "enrollment refusé par le serveur: HTTP 403 invalid-token", false},
      {"429", status(429), errEnrollUnavailable, "enrollment impossible pour le moment: HTTP 429",
       true},
      {"503", status(503), errEnrollUnavailable, "enrollment impossible pour le moment: HTTP 503",
       true},
      {"no answer",
       [](const netpath::HttpRequest&) -> base::Result<netpath::HttpResponse> {
         return base::Fail(base::New("connection refused"));
       },
       errEnrollUnavailable, "enrollment impossible pour le moment: connection refused", true},
      {"wrong nonce",
       [this](const netpath::HttpRequest& r) {
         netpath::HttpResponse a = Created(r, "agt-1", "wss://gw.example/agent/v1/connect");
         boost::json::object o = boost::json::parse(a.body).as_object();
         // Only the nonce differs from a good answer, so the failure can come from nothing else.
         // It matches no sentinel and keeps the token.
         o["nonce"] = "AAAAAAAAAAAAAAAAAAAAAA==";
         a.body = boost::json::serialize(o);
         return base::Result<netpath::HttpResponse>(a);
       },
       {},
       "nonce de réponse invalide",
       true},
      {"empty agent id",
       [this](const netpath::HttpRequest& r) {
         // A 201 that cannot be used counts as a refusal, and the text still shows HTTP 201.
         return base::Result<netpath::HttpResponse>(
             Created(r, "", "wss://gw.example/agent/v1/connect"));
       },
       errEnrollRefused, "enrollment refusé par le serveur: HTTP 201 ", false},
      {"ws gateway url",
       [this](const netpath::HttpRequest& r) {
         // Everything is valid but the scheme, ws instead of wss, which checkGatewayURL turns
         // down.
         return base::Result<netpath::HttpResponse>(
             Created(r, "agt-1", "ws://gw.example/agent/v1/connect"));
       },
       errEnrollRefused, "enrollment refusé par le serveur: HTTP 201 ", false},
  };
  for (const Case& c : cases) {
    // Written anew for each case, as the refusal before it may have deleted the file.
    WriteToken("T-1\n");
    answer_ = c.answer;
    base::Result<config::State> got = enrolment_.enroll(base::Background(), cfg_);
    // Has to stop the test here: the lines below read got.error(), which a success does not have.
    ASSERT_FALSE(got) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(got.error(), c.sentinel)) << c.name;
    }
    EXPECT_EQ(got.error().message(), c.text) << c.name;
    EXPECT_EQ(std::filesystem::exists(agent_.basics().paths.Token), c.token_kept) << c.name;
    EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.State)) << c.name;
  }
  // Every failed attempt deleted its key: none is left in the key store.
  size_t keys = 0;
  // Counts files under the folder given to the key storage in the fixture. It runs once after all
  // the cases, so a single key left by any of them makes the count differ from 0.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_.path() / "platform")) {
    if (entry.is_regular_file()) ++keys;
  }
  EXPECT_EQ(keys, 0u);
}

TEST_F(EnrolmentTest, CreatedStoresTheIdentityAndForgetsTheToken) {
  // Spaces and the line end around the token have to be gone from the request, which is checked
  // below to start with "T-1".
  WriteToken("  T-1 \n");
  // Leaves the trace of an earlier failure, so that its absence at the end proves a deletion.
  ASSERT_FALSE(config::SaveEnrollResult(agent_.basics().paths, {"retrying", "x", clock_.Now()}));
  answer_ = [this](const netpath::HttpRequest& r) {
    return base::Result<netpath::HttpResponse>(
        Created(r, "agt-1", "wss://gw.example/agent/v1/connect"));
  };
  base::Result<config::State> got = enrolment_.enroll(base::Background(), cfg_);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->agent_id, "agt-1");
  EXPECT_EQ(got->display_name, "PC-1");
  base::Result<config::State> stored = config::LoadState(agent_.basics().paths);
  ASSERT_TRUE(stored);
  // Compares whole states, so a member lost between saving and loading shows up too.
  EXPECT_EQ(*stored, *got);
  EXPECT_TRUE(std::filesystem::exists(agent_.basics().paths.CertChain));
  EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.Token));
  EXPECT_FALSE(std::filesystem::exists(agent_.basics().paths.EnrollResult));

  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, "https://gw.example/agent/v1/enroll");
  const std::string& body = sent_[0].body;
  // rfind from position 0 is a test of the prefix. csr_pem follows the token directly because the
  // empty setup_code and the unset customer are left out of the JSON.
  EXPECT_EQ(body.rfind(R"({"enrollment_token":"T-1","csr_pem":)", 0), 0u) << body;
  size_t at = 0;
  // Each search starts where the last one hit, so the members have to appear in this order and not
  // merely be present.
  for (const char* member :
       {"\"key_storage\"", "\"agent_version\":\"0.3.21\"", "\"protocol_major\":1",
        "\"os\":{\"family\":\"WINDOWS\"", "\"arch\":\"amd64\"", "\"device\":", "\"nonce\":"}) {
    size_t found = body.find(member, at);
    ASSERT_NE(found, std::string::npos) << member;
    at = found;
  }
  EXPECT_EQ(body.find("setup_code"), std::string::npos);
}

TEST_F(EnrolmentTest, TokenOfWhiteSpaceLeavesTheSetupRequestInCharge) {
  // The file exists and reads well but trims to nothing, so enrollOrigin goes on to the setup
  // request.
  WriteToken(" \n\t");
  config::SetupRequest setup;
  setup.code = "CODE-42";
  setup.customer.company_name = "Boulangerie";
  ASSERT_FALSE(config::SaveSetup(agent_.basics().paths, setup));
  EnrollRequest request;
  ASSERT_FALSE(enrolment_.enrollOrigin(request));
  EXPECT_EQ(request.enrollment_token, "");
  EXPECT_EQ(request.setup_code, "CODE-42");
  ASSERT_TRUE(request.customer);
  EXPECT_EQ(request.customer->company_name, "Boulangerie");

  // The blank token file is still there; with the setup request gone, it has to count as no token
  // at all.
  std::filesystem::remove(agent_.basics().paths.Setup);
  EXPECT_TRUE(base::Is(enrolment_.enrollOrigin(request), errNoToken));
}

// A start removes the machine's agent keys that no enrolled state names: those of attempts
// ended between the key's creation and the state's write. Keys of other naming stay.
TEST_F(EnrolmentTest, TheStartRemovesTheAgentKeysThatNoStateNames) {
  std::shared_ptr<platform::KeyStorage> keys = agent_.keys();
  // Creates a machine key and closes its handle, leaving just the stored key, as an attempt that
  // was killed would.
  auto make = [&](std::string_view provider, const std::string& name) {
    auto key = identity::CreateKey(keys, provider, name, true);
    EXPECT_TRUE(key) << name;
    if (key) (*key)->Close();
  };
  auto exists = [&](std::string_view provider, const std::string& name) {
    return identity::OpenKey(keys, provider, name, true).has_value();
  };
  const std::string_view kTpm = platform::kPlatformCryptoProvider;
  const std::string_view kSoftware = platform::kSoftwareKeyStorageProvider;
  const std::string enrolled_key = "VelistoAgent-0123456789abcdef";
  const std::string stray_tpm = "VelistoAgent-00000000000000aa";
  const std::string stray_software = "VelistoAgent-00000000000000bb";
  const std::string other = "OtherProgram-0000000000000000";
#ifdef _WIN32
  const bool with_tpm = false;  // the key storage of Windows tests has no TPM
#else
  // The TPM provider needs a TPM that answers: a software one of the test's own.
  platform::SwtpmForTests tpm(dir_.path() / "tpm");
  ASSERT_TRUE(tpm.Ready());
  // Points the TPM access at the software TPM for the rest of the test. Declared after tpm, it is
  // undone before the TPM goes away.
  base::ScopedEnv named("TPM2OPENSSL_TCTI", tpm.Tcti());
  const bool with_tpm = true;
#endif
  // The same keys are judged twice: with a state naming enrolled_key, and with no state at all.
  for (bool enrolled : {true, false}) {
    SCOPED_TRACE(enrolled ? "enrolled" : "not enrolled");
    // The first round leaves its state behind; without this the second would be enrolled as well.
    std::filesystem::remove(agent_.basics().paths.State);
    if (with_tpm) make(kTpm, stray_tpm);
    make(kSoftware, stray_software);
    make(kSoftware, other);
    config::State state;
    state.agent_id = "agt-1";
    state.status = "ACTIVE";
    state.key_provider = std::string(kSoftware);
    state.key_name = enrolled_key;
    state.key_machine = true;
    // Made in both rounds, but only the first saves the state that names it. In the second it is a
    // stray like the others.
    make(kSoftware, enrolled_key);
    if (enrolled) {
      ASSERT_FALSE(config::SaveState(agent_.basics().paths, state));
    }

    // Starts as true so that the second round fails if the attempt is never made.
    bool strays_left_at_attempt = true;
    enrolment_.attempt = [&](const base::Context&,
                             const config::Config&) -> base::Result<config::State> {
      // Looks from inside the attempt, which proves that the removal comes before it and not
      // merely before the return.
      strays_left_at_attempt = exists(kTpm, stray_tpm) || exists(kSoftware, stray_software);
      return state;
    };
    base::Result<config::State> got = enrolment_.ensureEnrolled(base::Background(), cfg_);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(exists(kTpm, stray_tpm));
    EXPECT_FALSE(exists(kSoftware, stray_software));
    EXPECT_TRUE(exists(kSoftware, other));
    // Kept in the round whose state names it, deleted in the other.
    EXPECT_EQ(exists(kSoftware, enrolled_key), enrolled);
    // In the enrolled round the stored state is returned without an attempt, so the flag was never
    // set there.
    if (!enrolled) {
      EXPECT_FALSE(strays_left_at_attempt);
    }
  }
}

// A state that exists but does not read may name a key: nothing is removed.
TEST_F(EnrolmentTest, AnUnreadableStateRemovesNoKey) {
  std::shared_ptr<platform::KeyStorage> keys = agent_.keys();
  const std::string name = "VelistoAgent-00000000000000cc";
  auto key = identity::CreateKey(keys, platform::kSoftwareKeyStorageProvider, name, true);
  ASSERT_TRUE(key);
  (*key)->Close();
  // Unfinished JSON: the file is there but does not parse, so the error is not the one of a
  // missing file and the removal stops.
  ASSERT_FALSE(config::WriteFileAtomic(agent_.basics().paths.State, "{"));
  // The loop cannot load this state either and goes on to an attempt; the stub ends it at once,
  // without touching any key.
  enrolment_.attempt = [&](const base::Context&, const config::Config&) {
    config::State state;
    state.agent_id = "agt-1";
    return base::Result<config::State>(state);
  };
  ASSERT_TRUE(enrolment_.ensureEnrolled(base::Background(), cfg_));
  // The key still opens although no readable state names it.
  EXPECT_TRUE(identity::OpenKey(keys, platform::kSoftwareKeyStorageProvider, name, true));
}

}  // namespace
}  // namespace vls::core
