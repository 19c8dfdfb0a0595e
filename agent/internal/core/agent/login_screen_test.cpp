// runLoginScreen on fakes: nobody is logged on in the console session 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using logging::testing::CapturedLog;

using testing::Journal;
using testing::JournalWorker;

// A different number from the session 2 that runnerFakes starts with, so a run that looked at
// Marie's session instead of the console would find a user and fail these tests.
constexpr uint32_t kConsole = 3;

// Streams until the session's context ends, or ends at once with `reason` when one is given.
class LogonSession final : public localSession {
 public:
  // The journal is borrowed and must outlive the session, while the reason is a copy, fixed when
  // the session is built.
  LogonSession(Journal& journal, std::string reason) : journal_(journal), reason_(reason) {}
  std::string relay(const base::Context& ctx, const std::string& streamURL, const config::CertPool&,
                    const std::string&, session::Link* link) override {
    // The suffix tells only whether a link was passed: a null link is noted as "relay-only".
    journal_.Add("relay " + streamURL + (link ? " direct" : " relay-only"));
    if (!reason_.empty()) return reason_;
    // With an empty reason this call blocks its thread until the context ends, so a test that
    // clears the reason needs something that ends the session, or it hangs.
    ctx.Done().Wait();
    return "EXPIRED";
  }
  void close() override { journal_.Add("session closed"); }

 private:
  Journal& journal_;
  std::string reason_;
};

class LoginScreenTest : public ::testing::Test {
 protected:
  // Replaces the fakes' default console, where Marie is logged on, with session 3 and an empty
  // user name and domain. Marie stays known in session 2, which is no longer the console.
  LoginScreenTest() {
    fakes_.sessions->SetConsole(kConsole);
    fakes_.sessions->Set(kConsole, {"", ""});
    // system() hands out shared pointers to the same fakes, so a later change through fakes_ is
    // seen by a run already going on.
    parts_->system = fakes_.system();
    parts_->clock = &clock_;
    // The lambdas capture the fixture itself, which lives longer than a run because run() blocks
    // until its outcome is known.
    parts_->startSecureWorker = [this](const base::Context&, uint32_t sid,
                                       const session::StartParams&) {
      journal_.Add("worker started for " + std::to_string(sid));
      return base::Result<std::unique_ptr<secureWorkerProcess>>(
          std::make_unique<JournalWorker>(journal_));
    };
    parts_->startLoginScreen = [this](const base::Context&, session::DesktopHandler broker,
                                      bool sas, const session::StartParams&) {
      // Calls the broker with an empty request as soon as the screen starts, so the journal line
      // carries the broker's refusal and proves that it answers before the relay begins.
      session::DesktopReply reply = broker(session::DesktopRequest{});
      journal_.Add(std::string("logon screen started") + (sas ? " with sas" : "") + ": " +
                   reply.error);
      // reason_ is copied here, in the middle of a run, so a test has to set it before it calls
      // run().
      return base::Result<std::unique_ptr<localSession>>(
          std::make_unique<LogonSession>(journal_, reason_));
    };
    runner_.log = logging::New(logging::Level::kInfo, {log_});
    runner_.machine = true;
    // The runner shares parts_ with the fixture, which lets a test replace a part after this
    // constructor, provided it does so before run().
    runner_.service = parts_;
    request_.streamURL = "wss://gw/s1";
    request_.params.Control = true;
    // An empty error means that the acceptance went through; the journal line gives its place
    // among the other steps.
    request_.accept = [this] {
      journal_.Add("accepted");
      return base::Error();
    };
  }

  // Blocks the calling thread until the session is over. The default context does not end by
  // itself, so the end must come from the relay, the broker or the watched Windows session.
  runnerOutcome run(const base::Context& ctx = base::Background()) {
    return runLoginScreen(runner_, ctx, kConsole, request_);
  }

  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  testing::runnerFakes fakes_;
  std::shared_ptr<serviceParts> parts_ = std::make_shared<serviceParts>();
  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
  localRunner runner_;
  sessionRequest request_;
  Journal journal_;
  // Not empty by default, so the fake relay returns at once and simple tests need neither a second
  // thread nor the clock.
  std::string reason_ = "VIEWER_DISCONNECTED";
};

// Consent needs a user to give it. The refusal is an outcome without an error, and the empty
// journal shows that it comes before the worker, the acceptance and the logon screen.
TEST_F(LoginScreenTest, NobodyCanConsentOnTheLogonScreen) {
  request_.params.ConsentRequired = true;
  runnerOutcome out = run();
  EXPECT_EQ(out.code, kOutcomeNoUser);
  EXPECT_FALSE(out.err);
  EXPECT_TRUE(journal_.Lines().empty());
}

TEST_F(LoginScreenTest, WithoutTheSecureWorkerTheSessionCannotStart) {
  // The real start, on fakes whose service is not the SYSTEM service.
  parts_->startSecureWorker = nullptr;
  runnerOutcome out = run();
  EXPECT_EQ(out.code, kOutcomeFailed);
  EXPECT_EQ(out.err.message(),
            "écran d'ouverture de session : module sécurisé réservé au service SYSTEM");
  // The message is wrapped with a French prefix, so the cause is also looked for through the
  // wrapping.
  EXPECT_TRUE(base::Is(out.err, errSecureNotSystem));
  EXPECT_TRUE(journal_.Lines().empty());
}

// The user is checked after the worker has started: the journal has the worker's start and its
// close, but no "accepted", so the offer is not accepted and the worker is not left running.
TEST_F(LoginScreenTest, AUserWhoLoggedOnMeanwhileStopsTheStart) {
  fakes_.sessions->Set(kConsole, {"marie", "CORP"});
  runnerOutcome out = run();
  EXPECT_EQ(out.code, kOutcomeFailed);
  EXPECT_EQ(out.err.message(), "une session Windows vient d'être ouverte");
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"worker started for 3", "worker closed"}));
}

TEST_F(LoginScreenTest, TheSessionRunsAfterTheAcceptanceAndEndsWithTheRelaysReason) {
  // The runner asks this part and passes the answer to startLoginScreen, which shows up as "with
  // sas" in the journal.
  parts_->sasAllowed = [] { return true; };
  runnerOutcome out = run();
  EXPECT_EQ(out.code, kOutcomeRan);
  EXPECT_EQ(out.reason, "VIEWER_DISCONNECTED");
  EXPECT_FALSE(out.err);
  // The order matters: the worker is ready before the offer is accepted, the screen starts only
  // after that, and the worker is closed last because the session's broker relies on it.
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"worker started for 3", "accepted",
                                      "logon screen started with sas: Demande de bureau invalide.",
                                      "relay wss://gw/s1 relay-only", "session closed",
                                      "worker closed"}));
  std::vector<std::string> logged =
      log_->With("prise en main de l'écran d'ouverture de session (personne n'est connecté)");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(R"("session_windows":3)"), std::string::npos) << logged[0];
}

TEST_F(LoginScreenTest, TheUsersStopOnTheSecureDesktopEndsTheSessionAsTheUsersOwnEnd) {
  // Replaces the fixture's worker with one whose answers all carry the terminated flag.
  parts_->startSecureWorker = [this](const base::Context&, uint32_t, const session::StartParams&) {
    return base::Result<std::unique_ptr<secureWorkerProcess>>(
        std::make_unique<JournalWorker>(journal_, true));
  };
  parts_->startLoginScreen = [this](const base::Context&, session::DesktopHandler broker, bool,
                                    const session::StartParams&) {
    // The status request is made while the screen is still starting, so the user's stop is known
    // before the relay is called.
    session::DesktopReply reply =
        broker(session::DesktopRequest{.worker = session::SecureRequest{.op = "status"}});
    journal_.Add(std::string("status answered") + (reply.worker.terminated ? " terminated" : ""));
    // The empty reason makes the relay wait for its context, so it can return only if the stop has
    // ended that context.
    return base::Result<std::unique_ptr<localSession>>(
        std::make_unique<LogonSession>(journal_, ""));
  };
  runnerOutcome out = run();
  // Not the logon-screen's "AGENT_CLOSED" for a session its broker ended.
  EXPECT_EQ(out.reason, "USER_TERMINATED");
  EXPECT_EQ(out.code, kOutcomeRan);
  // Looks for one line and the last one instead of the whole list, which leaves the other steps
  // free to change.
  std::vector<std::string> lines = journal_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "status answered terminated"), lines.end());
  EXPECT_EQ(lines.back(), "worker closed");
}

TEST_F(LoginScreenTest, AChangedWindowsSessionEndsTheSessionWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(testing::runnerFakes&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"user_logged_on",
       [](testing::runnerFakes& f) {
         f.sessions->Set(kConsole, {"Marie", "CORP"});
       },
       "WINDOWS_LOGON"},
      {"console_gone",
       [](testing::runnerFakes& f) { f.sessions->SetConsole(platform::kNoConsoleSession); },
       "AGENT_CLOSED"},
  };
  // The relay must last until its context ends, otherwise it would return before the Windows
  // session changes.
  reason_.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the change of the previous case: after "user_logged_on", session 3 still has Marie in
    // it and the next run would stop at its start.
    fakes_.sessions->SetConsole(kConsole);
    fakes_.sessions->Set(kConsole, {"", ""});
    // run() blocks, so it gets a thread of its own while this one moves the clock.
    std::future<runnerOutcome> outcome = std::async(std::launch::async, [this] { return run(); });
    // The clock may move only once the runner has set its timer; a timer set after Advance would
    // count from the later time and the step would be lost. The first 500 ms pass with nothing
    // changed and the runner sets a timer again, then the change is made and the next 500 ms let
    // it be noticed.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(500ms);
    ASSERT_TRUE(clock_.WaitForTimers(1));
    c.change(fakes_);
    clock_.Advance(500ms);
    // Waits for the run to finish, so the next case does not touch fakes that are still in use.
    runnerOutcome out = outcome.get();
    EXPECT_EQ(out.code, kOutcomeRan);
    EXPECT_EQ(out.reason, c.reason);
  }
}

TEST_F(LoginScreenTest, TheEndOfTheSessionKeepsTheRelaysReason) {
  reason_.clear();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::future<runnerOutcome> outcome = std::async(std::launch::async, [&] { return run(ctx); });
  // Four lines are the worker's start, the acceptance, the screen's start and the relay.
  // Cancelling earlier could stop the start itself instead of a running session.
  ASSERT_TRUE(base::testing::Eventually([&] { return journal_.Lines().size() >= 4; }));
  cancel();
  // "EXPIRED" is what the fake relay returns when its context ends, so the runner did not put a
  // reason of its own in its place.
  EXPECT_EQ(outcome.get().reason, "EXPIRED");
}

}  // namespace
}  // namespace vls::core
