/*
 * Runs `runLocalSession` against a scripted engine, session and link that append each step to one
 * shared journal, so a test checks the order of the steps as well as the outcome. The fixture owns
 * the journal, the captured log and a ready request, and each test changes only what it is about.
 * Two tests go further: one makes a real WebRTC link, the other takes the service's branches with
 * fake system parts.
 */
#include "agent/internal/core/agent/local_session.hpp"

#include <gtest/gtest.h>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::core {
namespace {

using logging::testing::CapturedLog;

// Everything the runner did, in order.
using Journal = std::vector<std::string>;

// Its relay returns the scripted reason at once and ignores the context, so no test here waits for
// a stream to end. The journal is held by reference and must outlive the session; the fixture's
// does.
class ScriptedSession final : public localSession {
 public:
  ScriptedSession(Journal& journal, std::string reason) : journal_(journal), reason_(reason) {}
  std::string relay(const base::Context&, const std::string& streamURL, const config::CertPool&,
                    const std::string& token, session::Link* link) override {
    // The last word tells only whether a link was passed, not whether it ever connected.
    journal_.push_back("relay " + streamURL + " " + token + (link ? " direct" : " relay-only"));
    return reason_;
  }
  void close() override { journal_.push_back("session closed"); }

 private:
  Journal& journal_;
  std::string reason_;
};

class ScriptedEngine final : public localEngine {
 public:
  ScriptedEngine(Journal& journal, session::Decision decision, std::string reason)
      : journal_(journal), decision_(decision), reason_(std::move(reason)) {}
  base::Result<localStart> start(const session::StartParams& params) override {
    journal_.push_back("start " + params.TechnicianName +
                       (params.ConsentRequired ? " consent" : " banner"));
    localStart started;
    started.decision = decision_;
    // Keeps the rule of `localStart`: a session is set for kAccepted and for no other decision.
    if (decision_ == session::Decision::kAccepted) {
      started.session = std::make_unique<ScriptedSession>(journal_, reason_);
    }
    return started;
  }

 private:
  Journal& journal_;
  session::Decision decision_;
  std::string reason_;
};

// Close is the one call it records; the other members are inert answers that satisfy the
// interface.
class ScriptedLink final : public session::Link {
 public:
  explicit ScriptedLink(Journal& journal) : journal_(journal) {}
  void Close() override { journal_.push_back("link closed"); }
  void Demote() override {}
  bool Direct() const override { return false; }
  const base::Event& Done() const override { return done_; }
  base::Queue<session::LinkBytes>& Inputs() override { return inputs_; }
  base::Queue<session::LinkBytes>& Outbound() override { return outbound_; }
  bool SendFrame(std::span<const std::uint8_t>) override { return false; }
  void SendMark(std::span<const std::uint8_t>) override {}
  void Signal(std::span<const std::uint8_t>) override {}

 private:
  Journal& journal_;
  base::Event done_;
  base::Queue<session::LinkBytes> inputs_{1};
  base::Queue<session::LinkBytes> outbound_{1};
};

class LocalSessionTest : public ::testing::Test {
 protected:
  // These parameters give the "start Julie consent" entry that opens the journals below.
  // `stunURLs` stays empty, so a test that wants a direct link must fill it.
  LocalSessionTest() {
    request_.sessionId = "s1";
    request_.streamURL = "wss://gw/agent/v1/sessions/s1/stream";
    request_.streamToken = "tok";
    request_.params.TechnicianName = "Julie";
    request_.params.ConsentRequired = true;
    // `acceptErr_` is read when the callback runs, so a test can set it after construction; left
    // empty, it means success. The entry is written first, so a failed acceptance shows in the
    // journal too.
    request_.accept = [this] {
      journal_.push_back("accepted");
      return acceptErr_;
    };
  }

  // `machine` is false and `service` stays null, which is allowed because `runLocalSession` reads
  // `service` only when `machine` is set. The real `newDirectLink` is not reached while the
  // request has no STUN server.
  localRunner runner(session::Decision decision, std::string reason = "VIEWER_DISCONNECTED") {
    return {logging::New(logging::Level::kInfo, {log_}), false,
            std::make_shared<ScriptedEngine>(journal_, decision, std::move(reason)), newDirectLink};
  }

  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
  Journal journal_;
  base::Error acceptErr_;
  sessionRequest request_;
};

// The whole journal is compared, so a step that is added, lost or moved fails the test, such as a
// link closed before its session.
TEST_F(LocalSessionTest, AnAcceptedSessionStreamsThenClosesTheSessionThenTheLink) {
  request_.stunURLs = {"stun:stun.test"};
  localRunner r = runner(session::Decision::kAccepted, "USER_TERMINATED");
  r.makeDirectLink = [this](const std::vector<std::string>& stun) {
    journal_.push_back("direct link " + stun.at(0));
    return base::Result<std::unique_ptr<session::Link>>(std::make_unique<ScriptedLink>(journal_));
  };
  runnerOutcome out = runLocalSession(r, base::Background(), request_);
  EXPECT_EQ(out.reason, "USER_TERMINATED");
  EXPECT_EQ(out.code, kOutcomeRan);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(journal_, (Journal{"start Julie consent", "accepted", "direct link stun:stun.test",
                               "relay wss://gw/agent/v1/sessions/s1/stream tok direct",
                               "session closed", "link closed"}));
}

// The expected codes are written as plain numbers because the runner casts the decision to its
// outcome code: renumbering either side breaks this test.
TEST_F(LocalSessionTest, DecisionsOtherThanAcceptedAreTheOutcomeWithoutError) {
  const std::pair<session::Decision, int> cases[] = {{session::Decision::kRefused, 1},
                                                     {session::Decision::kTimedOut, 2},
                                                     {session::Decision::kFailed, 3}};
  for (auto [decision, code] : cases) {
    // The fixture's journal is shared by the three cases, so each must start from an empty one.
    journal_.clear();
    runnerOutcome out = runLocalSession(runner(decision), base::Background(), request_);
    EXPECT_EQ(out.code, code);
    EXPECT_EQ(out.reason, "");
    EXPECT_FALSE(out.err);
    EXPECT_EQ(journal_, (Journal{"start Julie consent"}));  // never accepted, nothing streamed
  }
}

TEST_F(LocalSessionTest, AFailedAcceptanceClosesTheSessionAndAbandonsIt) {
  acceptErr_ = base::New("connexion fermée");
  runnerOutcome out =
      runLocalSession(runner(session::Decision::kAccepted), base::Background(), request_);
  EXPECT_EQ(out.code, kOutcomeRan);
  EXPECT_EQ(out.reason, "");
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err.message(), "connexion fermée");
  // No "relay" entry: the stream must not start when the gateway was not told. The session is
  // still closed, since the engine had already started it.
  EXPECT_EQ(journal_, (Journal{"start Julie consent", "accepted", "session closed"}));
}

// The factory's error must reach the log under "err" and leave the outcome untouched.
TEST_F(LocalSessionTest, WithoutADirectLinkTheSessionGoesOnOverTheRelayAlone) {
  request_.stunURLs = {"stun:stun.test"};
  localRunner r = runner(session::Decision::kAccepted);
  r.makeDirectLink = [](const std::vector<std::string>&) {
    return base::Result<std::unique_ptr<session::Link>>(
        base::Fail(base::New("lien direct WebRTC indisponible sur cette plateforme")));
  };
  runnerOutcome out = runLocalSession(r, base::Background(), request_);
  EXPECT_EQ(out.reason, "VIEWER_DISCONNECTED");
  std::vector<std::string> warned = log_->With("connexion directe indisponible");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find(R"("err":"lien direct WebRTC indisponible sur cette plateforme")"),
            std::string::npos)
      << warned[0];
  // Index 2 follows "start" and "accepted"; this factory writes nothing to the journal.
  EXPECT_EQ(journal_[2], "relay wss://gw/agent/v1/sessions/s1/stream tok relay-only");
}

// The factory would fail if it were called, so a lost check for an empty list would show twice: in
// `asked` and as a warning.
TEST_F(LocalSessionTest, NoStunServerMeansNoDirectLinkAndNoWarning) {
  bool asked = false;
  localRunner r = runner(session::Decision::kAccepted);
  r.makeDirectLink = [&](const std::vector<std::string>&) {
    asked = true;
    return base::Result<std::unique_ptr<session::Link>>(base::Fail(base::New("non")));
  };
  (void)runLocalSession(r, base::Background(), request_);
  EXPECT_FALSE(asked);
  EXPECT_EQ(log_->With("connexion directe indisponible").size(), 0u);
}

// Uses the process-wide stack, so it needs a build with a peer connection. Creation has to succeed
// without any answer from the STUN address, and the link is not direct yet at that point.
TEST(DirectLinkOfTheAgentTest, IsTheWebRtcLinkOverThisBuildsStack) {
  auto none = newDirectLink({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "aucun serveur STUN");
  auto link = newDirectLink({"stun:127.0.0.1:3478"});
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_FALSE((*link)->Direct());
  (*link)->Close();
  // Tested right after Close with no wait, so Close must have set the event by the time it
  // returns.
  EXPECT_TRUE((*link)->Done().IsClosed());
}

// Both branches are recognised by how early they stop, so neither a helper nor a secure worker has
// to run.
TEST_F(LocalSessionTest, TheServiceRunsOnTheLogonScreenWhenNobodyIsLoggedOnElseInAHelper) {
  testing::runnerFakes fakes;
  auto parts = std::make_shared<serviceParts>();
  parts->system = fakes.system();
  // The missing directory makes the helper's run fail on its configuration.
  parts->paths = config::NewPaths("/nonexistent/vls-agent");
  localRunner service = runner(session::Decision::kAccepted);
  service.machine = true;
  service.service = parts;

  // Marie at the console: her helper's run needs the configuration first.
  runnerOutcome helper = runLocalSession(service, base::Background(), request_);
  EXPECT_EQ(helper.code, kOutcomeFailed);
  // This error is the proof that the helper branch was taken, as the logon screen would have
  // answered kOutcomeNoUser.
  EXPECT_TRUE(base::Is(helper.err, platform::ErrNotExist)) << helper.err.message();

  // Nobody there to consent.
  fakes.sessions->Set(testing::kMarieSession, {"", ""});
  runnerOutcome logon = runLocalSession(service, base::Background(), request_);
  // The fixture's request asks for consent, so `runLoginScreen` returns before it starts a worker.
  EXPECT_EQ(logon.code, kOutcomeNoUser);
  EXPECT_FALSE(logon.err);

  // Neither run launched a process, and the empty journal shows that the in-process engine and the
  // acceptance callback were left alone.
  EXPECT_TRUE(fakes.processes->Starts().empty());
  EXPECT_TRUE(journal_.empty());
}

}  // namespace
}  // namespace vls::core
