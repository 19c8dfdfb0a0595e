/*
 * Runs the offer broker against fakes and checks what it sends, logs, stores and restarts. The
 * fixture supplies each dependency as a lambda over its own members, so a test sets those members,
 * makes an offer, then reads them back. The fake runner stands in for a whole session: it records
 * what it was given, may accept, may run a hook, and returns a prepared outcome. Everything
 * happens on the test's thread and on a fake clock, while grants are real files in a temporary
 * directory. Two tables cover the outcomes of sessions that did not run and the ends of those that
 * did.
 */
#include "agent/internal/core/agent/session_offer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/agent/grant.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using logging::testing::CapturedLog;

// What the broker sent, in order, and whether the context of each send had already ended.
struct Sent {
  agentv1::Envelope envelope;
  // Sampled at the moment of the send: a context that ends later does not change it, so a test can
  // tell a send on a live context from one on a dead context.
  bool ctxDone = false;
};

class OfferLink final : public GatewayLink {
 public:
  base::Error send(const base::Context& ctx, agentv1::Envelope envelope) override {
    std::lock_guard lock(mu_);
    // Recorded before sendError is returned, so a send that fails still appears in the list, and a
    // test can check what was attempted on a broken connection.
    sent_.push_back({std::move(envelope), ctx.Done().IsClosed()});
    return sendError;
  }
  config::State state() const override { return state_; }
  const config::CertPool& pool() const override { return pool_; }
  base::WakeSignal& updateHint() override { return hint_; }
  void sendInventory(const base::Context&, bool) override {}

  // Returns a copy taken under the lock, so callers can loop over it without holding mu_.
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // Unset by default, which means success. Once set, every send returns it, the acceptance and the
  // close alike.
  base::Error sendError;
  config::State state_;

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  config::CertPool pool_;
  base::WakeSignal hint_;
};

// The starting offer asks for consent and carries both CONTROL_INPUT and REBOOT, with a floor that
// disables nothing and a console identity that is empty. Each test changes only what it is about.
// The broker's lambdas capture this fixture, so a broker must not outlive it.
class SessionOfferTest : public ::testing::Test {
 protected:
  SessionOfferTest() {
    link_.state_.display_name = "PC-ACCUEIL";
    link_.state_.gateway_url = "wss://gw.test/agent/v1/connect";
    offer_.set_session_id("s-42");
    offer_.set_technician_name("Julie Martin");
    offer_.add_capabilities("CONTROL_INPUT");
    offer_.add_capabilities("REBOOT");
    offer_.set_consent_required(true);
    offer_.set_consent_timeout_seconds(30);
    offer_.set_stream_token("jeton-secret");
  }

  // A broker in the service (`machine`) or the `run` command, over this fixture's fakes.
  sessionOffers broker(bool machine) {
    offerDeps deps;
    // The logger writes to log_ and shares clock_ with the broker. The last value is the service
    // mode, which decides whether console identities and grants are used at all.
    deps.basics = {paths_, logging::New(logging::Level::kInfo, {log_}, clock_), &clock_, nullptr,
                   machine};
    deps.floor = [this] {
      std::lock_guard lock(mu_);
      ++floorReads_;
      return floor_;
    };
    deps.takeBusy = [this] {
      // Takes the flag only if it was free, in one atomic step. When a test has set busy_
      // beforehand, the exchange fails and the flag stays as it was, as it would for another
      // session.
      bool expected = false;
      return busy_.compare_exchange_strong(expected, true);
    };
    deps.releaseBusy = [this] {
      events_.push_back("busy released");
      busy_ = false;
    };
    deps.addSession = [this](const std::string& id, base::CancelFunc cancel) {
      std::lock_guard lock(mu_);
      // Replaces an entry of the same id, as the contract of addSession says; a plain insert would
      // keep the old cancel function.
      sessions_.insert_or_assign(id, std::move(cancel));
    };
    deps.removeSession = [this](const std::string& id) {
      std::lock_guard lock(mu_);
      events_.push_back("removed " + id);
      sessions_.erase(id);
    };
    deps.screenIdentity = [this] { return identity_; };
    // Plays the session in a fixed order: record the request and context, look at the map and the
    // flag, accept, run the hook, return the outcome. The state seen here is the state during a
    // session, which can no longer be observed once onSessionOffer has returned.
    deps.run = [this](const base::Context& ctx, const sessionRequest& request) {
      ++runs_;
      request_ = request;
      sessionCtx_ = ctx;
      {
        // The lock covers just this lookup. It must be free again before during_ runs, because a
        // hook may lock mu_ itself to reach the map, and std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard lock(mu_);
        registeredDuringRun_ = sessions_.count(request.sessionId) == 1;
      }
      busyDuringRun_ = busy_.load();
      // The result is kept because a send that fails at the acceptance is visible only to the
      // runner; the broker does not report it elsewhere.
      if (acceptFirst_) acceptErr_ = request.accept();
      // Comes after the acceptance, so a hook that changes identity_ acts on a console already
      // read once, and the broker sees the new value only at the end.
      if (during_) during_(ctx);
      return outcome_;
    };
    deps.rebootDevice = [this](base::Duration delay, const std::string& message) {
      reboots_.push_back({delay, message});
      return rebootErr_;
    };
    return sessionOffers(std::move(deps));
  }

  // Builds a new broker for each offer. What must persist between offers, such as the busy flag,
  // the floor and the grant file, lives in the fixture, so two calls in a row behave like two
  // offers to one service. The call returns when the session is over.
  void offer(bool machine) {
    sessionOffers b = broker(machine);
    b.onSessionOffer(ctx_, link_, offer_);
  }

  // Keeps the order of sending and leaves out closes, so index 1 is the second response even when
  // a close went out between the two.
  std::vector<agentv1::SessionResponse> responses() const {
    std::vector<agentv1::SessionResponse> out;
    for (const Sent& s : link_.sent()) {
      if (s.envelope.has_session_response()) out.push_back(s.envelope.session_response());
    }
    return out;
  }
  std::vector<agentv1::SessionClose> closes() const {
    std::vector<agentv1::SessionClose> out;
    for (const Sent& s : link_.sent()) {
      if (s.envelope.has_session_close()) out.push_back(s.envelope.session_close());
    }
    return out;
  }
  std::filesystem::path grantFile() const { return paths_.StateDir / kGrantFileName; }

  platform::TempDirForTests dir_;
  config::Paths paths_ = config::NewPaths(dir_.path() / "data");
  // Time stands still unless a test advances it, so the expiry of a grant can be compared exactly.
  base::FakeClock clock_{base::Time::FromCivil({2026, 3, 1, 10, 0, 0, 0})};
  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
  OfferLink link_;
  agentv1::SessionOffer offer_;
  base::Context ctx_ = base::Background();

  std::mutex mu_;
  agentv1::LocalFloor floor_;
  int floorReads_ = 0;
  std::atomic<bool> busy_{false};
  std::map<std::string, base::CancelFunc> sessions_;
  std::vector<std::string> events_;
  std::string identity_;

  runnerOutcome outcome_;
  // Set to false for a runner that ends before accepting; the broker's own answer is then the only
  // response sent.
  bool acceptFirst_ = true;
  std::function<void(const base::Context&)> during_;  // what the session does while it runs
  base::Error acceptErr_;
  int runs_ = 0;
  sessionRequest request_;
  base::Context sessionCtx_;
  bool registeredDuringRun_ = false;
  bool busyDuringRun_ = false;
  std::vector<std::pair<base::Duration, std::string>> reboots_;
  base::Error rebootErr_;
};

TEST_F(SessionOfferTest, ADisabledFloorAnswersLocalPolicyBeforeTheBusyFlag) {
  floor_.set_disable_remote_desktop(true);
  // With the flag taken, a broker that looked at it first would answer BUSY. LOCAL_POLICY
  // therefore proves the order of the two checks.
  busy_ = true;  // another session runs
  offer(true);
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0].session_id(), "s-42");
  EXPECT_EQ(responses()[0].decision(), agentv1::SESSION_DECISION_LOCAL_POLICY);
  EXPECT_EQ(responses()[0].detail(), "prise en main désactivée sur ce poste");
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(busy_);  // still the other session's
  ASSERT_EQ(log_->With("prise en main refusée : désactivée par le plancher local").size(), 1u);
  EXPECT_NE(log_->Text().find(R"("session_id":"s-42")"), std::string::npos);
}

TEST_F(SessionOfferTest, TheFloorIsReadAfreshForEveryOffer) {
  offer(false);
  floor_.set_disable_remote_desktop(true);
  offer(false);
  EXPECT_EQ(floorReads_, 2);
  // The first offer also sent a close, which responses() filters out, hence 2 and not 3.
  ASSERT_EQ(responses().size(), 2u);  // ACCEPTED, then LOCAL_POLICY
  EXPECT_EQ(responses()[1].decision(), agentv1::SESSION_DECISION_LOCAL_POLICY);
}

TEST_F(SessionOfferTest, ASecondOfferDuringASessionIsBusyWithAnEmptyDetail) {
  busy_ = true;
  offer(true);
  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0].decision(), agentv1::SESSION_DECISION_BUSY);
  EXPECT_EQ(responses()[0].detail(), "");
  EXPECT_EQ(runs_, 0);
  // A refused offer must leave the flag set, as it belongs to the session that is running.
  EXPECT_TRUE(busy_);
  EXPECT_TRUE(closes().empty());
}

TEST_F(SessionOfferTest, TheRunnerGetsTheSessionItsParametersAndTheStreamUrl) {
  offer_.add_stun_urls("stun:stun.test:3478");
  // The offer still lists REBOOT, so this shows the filter at work: the parameters and the log
  // line below must both hold CONTROL_INPUT alone.
  floor_.set_disable_reboot(true);
  offer(false);
  ASSERT_EQ(runs_, 1);
  EXPECT_EQ(request_.sessionId, "s-42");
  // Derived from the gateway URL: the final "connect" gives way to "sessions/s-42/stream", with
  // the host and the "/agent/v1" prefix kept.
  EXPECT_EQ(request_.streamURL, "wss://gw.test/agent/v1/sessions/s-42/stream");
  EXPECT_EQ(request_.streamToken, "jeton-secret");
  // Compares addresses: the runner must get the link's own pool, not a copy of it.
  EXPECT_EQ(request_.pool, &link_.pool());
  EXPECT_EQ(request_.stunURLs, std::vector<std::string>{"stun:stun.test:3478"});
  EXPECT_EQ(request_.params.TechnicianName, "Julie Martin");
  EXPECT_EQ(request_.params.DeviceName, "PC-ACCUEIL");
  EXPECT_TRUE(request_.params.Control);
  EXPECT_TRUE(request_.params.ConsentRequired);
  EXPECT_EQ(request_.params.ConsentTimeout, 30s);
  EXPECT_EQ(request_.params.Caps, std::vector<std::string>{"CONTROL_INPUT"});
  EXPECT_TRUE(registeredDuringRun_);
  EXPECT_TRUE(busyDuringRun_);
  std::vector<std::string> lines = log_->With("offre de prise en main");
  ASSERT_EQ(lines.size(), 1u);
  for (const char* part :
       {R"("session_id":"s-42")", R"("technicien":"Julie Martin")", R"("contrôle":true)",
        R"("consentement":true)", R"("capacités":"CONTROL_INPUT")"}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
  }
  // The stream token is a credential, so it must appear nowhere in the log, not just be absent
  // from the offer's line.
  EXPECT_EQ(log_->Text().find("jeton-secret"), std::string::npos);
}

TEST_F(SessionOfferTest, AnIdThatNamesNoPathSegmentFailsBeforeTheRunner) {
  // These ids would give an empty segment or one that URL resolution treats as a move within the
  // path. All three offers use the same fixture, so the second and third also show that the
  // failure before them released the busy flag.
  for (const char* id : {"", ".", ".."}) {
    offer_.set_session_id(id);
    offer(false);
  }
  EXPECT_EQ(runs_, 0);
  ASSERT_EQ(responses().size(), 3u);
  for (const auto& r : responses()) {
    EXPECT_EQ(r.decision(), agentv1::SESSION_DECISION_HELPER_FAILED);
    EXPECT_EQ(r.detail(), "identifiant de session invalide");
  }
  EXPECT_FALSE(busy_);
}

// One way for a session not to run, with the response and the log line it must produce. A detail
// of "" is checked as such, so a decision that carries no text must send none.
struct OutcomeCase {
  const char* name;
  int code;
  const char* err;  // nullptr: none
  agentv1::SessionDecision decision;
  const char* detail;
  const char* logged;  // the message logged, "" for none
};

class SessionOutcomeTest : public SessionOfferTest,
                           public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SessionOutcomeTest, AnOutcomeOtherThanZeroIsAnsweredAndTouchesNoGrant) {
  const OutcomeCase& c = GetParam();
  // A grant lets this offer in; a session that does not run leaves it for a retry.
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s-41", "Julie Martin", "1:marie"));
  offer_.set_reconnect_session_id("s-41");
  identity_ = "1:marie";
  // The reason is filled in on purpose. With a code other than 0 it must be ignored: were it used,
  // a SessionClose would go out and the check on closes() below would fail.
  outcome_ = {"USER_TERMINATED", c.code, c.err ? base::New(c.err) : base::Error()};
  acceptFirst_ = false;
  offer(true);

  ASSERT_EQ(responses().size(), 1u);
  EXPECT_EQ(responses()[0].session_id(), "s-42");
  EXPECT_EQ(responses()[0].decision(), c.decision);
  EXPECT_EQ(responses()[0].detail(), c.detail);
  EXPECT_TRUE(closes().empty());
  // Shows that the grant was really found and waived the consent. Without this, an unused grant
  // would also survive and the file check below would prove little.
  EXPECT_FALSE(request_.params.ConsentRequired);
  base::Result<std::string> grant = config::ReadFile(grantFile());
  ASSERT_TRUE(grant);
  // The file must still name s-41, the earlier session: neither removed as used nor replaced by a
  // grant for s-42.
  EXPECT_NE(grant->find(R"("session_id":"s-41")"), std::string::npos);
  for (const char* msg : {"prise en main refusée : personne n'est connecté pour donner son accord",
                          "échec du helper de prise en main"}) {
    // Both messages are looked for in every case: the expected one must appear once and the other
    // not at all. For "declined" the expected text is "", so both counts must be 0.
    EXPECT_EQ(log_->With(msg).size(), std::string(c.logged) == msg ? 1u : 0u) << msg;
  }
  if (c.decision == agentv1::SESSION_DECISION_HELPER_FAILED) {
    // A failure without an error must still log the field, as "erreur":"", and not leave it out.
    std::string want = std::string(R"("erreur":")") + (c.err ? c.err : "") + "\"";
    EXPECT_NE(log_->Text().find(want), std::string::npos) << log_->Text();
  }
  EXPECT_EQ(log_->With("prise en main terminée").size(), 0u);
  EXPECT_FALSE(busy_);
  EXPECT_TRUE(sessions_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"declined", 1, nullptr, agentv1::SESSION_DECISION_DECLINED, "", ""},
        OutcomeCase{"timed_out", 2, nullptr, agentv1::SESSION_DECISION_CONSENT_TIMEOUT, "", ""},
        OutcomeCase{"failed", 3, "le helper n'a pas démarré",
                    agentv1::SESSION_DECISION_HELPER_FAILED, "le helper n'a pas démarré",
                    "échec du helper de prise en main"},
        OutcomeCase{"failed_without_error", 3, nullptr, agentv1::SESSION_DECISION_HELPER_FAILED, "",
                    "échec du helper de prise en main"},
        OutcomeCase{"nobody_logged_on", 4, nullptr, agentv1::SESSION_DECISION_NO_INTERACTIVE_USER,
                    "", "prise en main refusée : personne n'est connecté pour donner son accord"},
        OutcomeCase{"unknown_code", 9, "code inconnu", agentv1::SESSION_DECISION_HELPER_FAILED,
                    "code inconnu", "échec du helper de prise en main"}),
    [](const auto& info) { return std::string(info.param.name); });

// One end of a session that ran. The two identities drive the resume grant: they are compared as
// whole strings, so "1:marie" and "2:marie" count as different consoles although the user name is
// the same, and two empty strings give no grant.
struct EndCase {
  const char* name;
  bool machine;
  const char* reason;     // the runner's
  bool rebootCap;         // "REBOOT" among the offer's capabilities
  bool floorNoReboot;     // the floor's disable_reboot
  const char* accepted;   // screenIdentity when the session is accepted
  const char* atEnd;      // screenIdentity when it ends
  const char* sent;       // the SessionClose's reason
  const char* grantKind;  // on file afterwards, "" for none
  const char* console;    // the grant's
  bool rebooted;
};

class SessionEndTest : public SessionOfferTest, public ::testing::WithParamInterface<EndCase> {};

// Follows each row through finish. For "reboot_disabled_by_floor", DEVICE_REBOOT is turned into
// AGENT_CLOSED, the console is still "1:marie", so a "network" grant is written and no restart is
// asked for. For "reboot_bound_to_whoever_accepted" the console has passed to "2:paul", yet the
// grant keeps "1:marie", as the reboot grant is not compared with the console at the end.
TEST_P(SessionEndTest, TheEndOfASessionClosesItWritesTheGrantAndRestartsWhenAllowed) {
  const EndCase& c = GetParam();
  offer_.clear_capabilities();
  offer_.add_capabilities("CONTROL_INPUT");
  if (c.rebootCap) offer_.add_capabilities("REBOOT");
  floor_.set_disable_reboot(c.floorNoReboot);
  identity_ = c.accepted;
  // The console may change hands once the session is accepted.
  during_ = [&](const base::Context&) { identity_ = c.atEnd; };
  outcome_ = {c.reason, 0, {}};
  offer(c.machine);

  std::vector<Sent> sent = link_.sent();
  // Exactly two messages: ACCEPTED from the runner's callback, then the close. A third would mean
  // that the broker also answered a session that had run.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].envelope.session_response().decision(), agentv1::SESSION_DECISION_ACCEPTED);
  EXPECT_EQ(sent[0].envelope.session_response().detail(), "");
  ASSERT_TRUE(sent[1].envelope.has_session_close());
  EXPECT_EQ(sent[1].envelope.session_close().session_id(), "s-42");
  EXPECT_EQ(sent[1].envelope.session_close().reason(), c.sent);

  std::optional<ResumeGrant> grant = loadGrant(paths_, clock_);
  // No grant on file is mapped to "", which matches the empty grantKind of the rows that expect
  // none.
  EXPECT_EQ(grant ? grant->kind : std::string(), c.grantKind);
  if (grant) {
    EXPECT_EQ(grant->session_id, "s-42");
    EXPECT_EQ(grant->technician, "Julie Martin");
    EXPECT_EQ(grant->console, c.console);
    // The clock has not moved since the grant was written at 10:00, so a "network" grant must
    // expire at 10:02 and a "reboot" one at 10:15.
    EXPECT_TRUE(grant->expires.Equal(clock_.Now().Add(grant->kind == "network" ? 2min : 15min)));
  }
  ASSERT_EQ(reboots_.size(), c.rebooted ? 1u : 0u);
  if (c.rebooted) {
    EXPECT_EQ(reboots_[0].first, 30s);
    EXPECT_EQ(reboots_[0].second,
              "ORVANE redémarre ce PC à la demande de votre technicien. Enregistrez votre "
              "travail : les programmes ouverts vont être fermés.");
    EXPECT_EQ(log_->With("redémarrage du poste dans 30 s (demande du technicien)").size(), 1u);
  }
  std::vector<std::string> ended = log_->With("prise en main terminée");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(ended[0].find(std::string(R"("raison":")") + c.sent + "\""), std::string::npos);
}

// Columns: service, reason, REBOOT offered, floor refuses it, identity at the acceptance and at
// the end -> reason sent, grant kind and console, restart.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionEndTest,
    ::testing::Values(EndCase{"reboot_allowed", true, "DEVICE_REBOOT", true, false, "1:marie",
                              "1:marie", "DEVICE_REBOOT", "reboot", "1:marie", true},
                      EndCase{"reboot_bound_to_whoever_accepted", true, "DEVICE_REBOOT", true,
                              false, "1:marie", "2:paul", "DEVICE_REBOOT", "reboot", "1:marie",
                              true},
                      EndCase{"reboot_from_the_logon_screen", true, "DEVICE_REBOOT", true, false,
                              "3:", "3:", "DEVICE_REBOOT", "reboot", "3:", true},
                      EndCase{"reboot_disabled_by_floor", true, "DEVICE_REBOOT", true, true,
                              "1:marie", "1:marie", "AGENT_CLOSED", "network", "1:marie", false},
                      EndCase{"reboot_not_granted", true, "DEVICE_REBOOT", false, false, "1:marie",
                              "1:marie", "AGENT_CLOSED", "network", "1:marie", false},
                      EndCase{"reboot_outside_the_service", false, "DEVICE_REBOOT", true, false,
                              "1:marie", "1:marie", "AGENT_CLOSED", "", "", false},
                      EndCase{"user_terminated", true, "USER_TERMINATED", true, false, "1:marie",
                              "1:marie", "USER_TERMINATED", "", "", false},
                      EndCase{"windows_logon", true, "WINDOWS_LOGON", true, false, "1:marie",
                              "1:marie", "WINDOWS_LOGON", "", "", false},
                      EndCase{"viewer_gone", true, "VIEWER_DISCONNECTED", true, false, "1:marie",
                              "1:marie", "VIEWER_DISCONNECTED", "network", "1:marie", false},
                      EndCase{"console_taken_by_another_user", true, "EXPIRED", false, false,
                              "1:marie", "2:paul", "EXPIRED", "", "", false},
                      EndCase{"same_user_in_another_session", true, "EXPIRED", false, false,
                              "1:marie", "2:marie", "EXPIRED", "", "", false},
                      EndCase{"console_left_for_the_logon_screen", true, "EXPIRED", false, false,
                              "1:marie", "1:", "EXPIRED", "", "", false},
                      EndCase{"at_the_logon_screen", true, "EXPIRED", false, false,
                              "3:", "3:", "EXPIRED", "network", "3:", false},
                      EndCase{"logged_on_during_the_session", true, "EXPIRED", false, false,
                              "3:", "3:marie", "EXPIRED", "", "", false},
                      EndCase{"nobody_at_the_console", true, "EXPIRED", false, false, "", "",
                              "EXPIRED", "", "", false},
                      EndCase{"console_unreadable_at_the_acceptance", true, "EXPIRED", false, false,
                              "", "1:marie", "EXPIRED", "", "", false},
                      EndCase{"console_unreadable_at_the_end", true, "EXPIRED", false, false,
                              "1:marie", "", "EXPIRED", "", "", false},
                      EndCase{"empty_reason", true, "", false, false, "1:marie", "1:marie",
                              "AGENT_CLOSED", "network", "1:marie", false},
                      EndCase{"viewer_gone_outside_the_service", false, "VIEWER_DISCONNECTED",
                              false, false, "1:marie", "1:marie", "VIEWER_DISCONNECTED", "", "",
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionOfferTest, AGrantThatLetTheSessionInIsRemovedAtItsEnd) {
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s-41", "Julie Martin", "1:marie"));
  offer_.set_reconnect_session_id("s-41");
  identity_ = "1:marie";
  // This reason writes no new grant, so a missing file at the end can only come from the removal
  // of the one that was used.
  outcome_ = {"USER_TERMINATED", 0, {}};
  offer(true);
  EXPECT_FALSE(request_.params.ConsentRequired);
  std::vector<std::string> lines = log_->With("reprise sans nouvel accord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("session_origine":"s-41")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(grantFile()));
}

TEST_F(SessionOfferTest, OutsideTheServiceNoGrantIsReadWrittenOrRemoved) {
  ASSERT_FALSE(writeReconnectGrant(paths_, clock_, "s-41", "Julie Martin", "1:marie"));
  base::Result<std::string> before = config::ReadFile(grantFile());
  offer_.set_reconnect_session_id("s-41");
  identity_ = "1:marie";
  // In the service this reason, with the console unchanged, would write a "network" grant. The
  // identical file contents before and after therefore show that the service mode alone keeps
  // grants out of it.
  outcome_ = {"VIEWER_DISCONNECTED", 0, {}};
  offer(false);
  // The grant matches the offer in session, technician and console, yet consent is still asked
  // for, so it was not taken into account.
  EXPECT_TRUE(request_.params.ConsentRequired);
  EXPECT_EQ(log_->With("reprise sans nouvel accord").size(), 0u);
  base::Result<std::string> after = config::ReadFile(grantFile());
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*after, *before);
}

TEST_F(SessionOfferTest, TheCloseIsSentUnderItsOwnContextWhenTheConnectionEnded) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  outcome_ = {"EXPIRED", 0, {}};
  // The connection ends during the session.
  during_ = [cancel = cancel](const base::Context& session) {
    cancel();
    // The session's context derives from the connection's, so cancelling the parent ends it at
    // once. The close sent afterwards would carry an ended context if it reused either of them.
    EXPECT_TRUE(session.Done().IsClosed());
  };
  offer(false);
  std::vector<Sent> sent = link_.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].ctxDone);  // ACCEPTED, on the live connection's context
  EXPECT_FALSE(sent[1].ctxDone);  // the close, on its own
  EXPECT_EQ(sent[1].envelope.session_close().reason(), "EXPIRED");
}

TEST_F(SessionOfferTest, AFailedAcceptanceEndsAsAgentClosedWithANetworkGrant) {
  // Applies to both sends of this session. The close fails as well, but the link records it first,
  // so it can still be checked.
  link_.sendError = base::New("connexion fermée");
  identity_ = "1:marie";
  // The runner abandons the session when the acceptance fails.
  outcome_ = {"", 0, {}};
  offer(true);
  EXPECT_TRUE(acceptErr_);
  ASSERT_EQ(closes().size(), 1u);
  EXPECT_EQ(closes()[0].reason(), "AGENT_CLOSED");
  std::optional<ResumeGrant> grant = loadGrant(paths_, clock_);
  // The identity was read before the failed send and is unchanged at the end. The empty reason
  // became AGENT_CLOSED, which is not among the reasons that rule out a resume grant, so one is
  // written.
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->kind, "network");
}

TEST_F(SessionOfferTest, TheGatewaysCloseEndsTheSessionThroughTheRunningSessions) {
  outcome_ = {"EXPIRED", 0, {}};
  during_ = [this](const base::Context& session) {
    EXPECT_FALSE(session.Done().IsClosed());
    base::CancelFunc stop;
    {
      std::lock_guard lock(mu_);
      ASSERT_EQ(sessions_.count("s-42"), 1u);
      // Copied under the lock and called after its release, so that whatever the cancellation sets
      // off does not run with mu_ held.
      stop = sessions_.at("s-42");
    }
    stop();  // as the read task does for the gateway's SessionClose
    EXPECT_TRUE(session.Done().IsClosed());
  };
  offer(false);
  EXPECT_EQ(closes().size(), 1u);
}

TEST_F(SessionOfferTest, ASessionLastsFourHoursAtMost) {
  outcome_ = {"EXPIRED", 0, {}};
  during_ = [this](const base::Context& session) {
    // Stops one nanosecond short of the limit, then crosses it, which fixes the bound at exactly
    // four hours: a shorter one fails the first check, a longer one the second.
    clock_.Advance(4h - 1ns);
    EXPECT_FALSE(session.Done().IsClosed());
    clock_.Advance(1ns);
    EXPECT_TRUE(session.Done().IsClosed());
  };
  offer(false);
}

TEST_F(SessionOfferTest, OnReturnTheSessionLeavesTheMapIsCancelledAndTheFlagIsCleared) {
  outcome_ = {"EXPIRED", 0, {}};
  offer(false);
  // The copy kept by the runner outlives the call and still shows the cancellation. The fake clock
  // did not move, so the limit cannot be what ended it.
  EXPECT_TRUE(sessionCtx_.Done().IsClosed());
  EXPECT_TRUE(sessions_.empty());
  // The order counts: the map entry goes while the flag is still held, so a following offer cannot
  // find or lose an entry of this session.
  EXPECT_EQ(events_, (std::vector<std::string>{"removed s-42", "busy released"}));
  EXPECT_FALSE(busy_);
}

TEST_F(SessionOfferTest, AFailedGrantWriteOrRestartIsLoggedAndTheEndGoesOn) {
  // A file where the state directory should be: the grant cannot be written.
  std::filesystem::create_directories(paths_.StateDir.parent_path());
  // Occupying the path with a plain file makes the grant write fail without touching permissions,
  // so the test does not depend on the account it runs under.
  ASSERT_FALSE(config::WriteFileAtomic(paths_.StateDir, "pas un dossier"));
  identity_ = "1:marie";
  rebootErr_ = base::New("droit de redémarrer absent");
  // An allowed reboot is the end that goes through both failing steps, the grant write and the
  // restart, with the close between them.
  outcome_ = {"DEVICE_REBOOT", 0, {}};
  offer(true);
  EXPECT_EQ(log_->With("autorisation de reprise non écrite").size(), 1u);
  ASSERT_EQ(closes().size(), 1u);
  EXPECT_EQ(closes()[0].reason(), "DEVICE_REBOOT");
  ASSERT_EQ(reboots_.size(), 1u);
  std::vector<std::string> refused = log_->With("redémarrage refusé par le système");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find(R"("erreur":"droit de redémarrer absent")"), std::string::npos);
  // The message that announces the restart must be absent, since the refusal returns before it.
  EXPECT_EQ(log_->With("redémarrage du poste dans 30 s (demande du technicien)").size(), 0u);
}

}  // namespace
}  // namespace vls::core
