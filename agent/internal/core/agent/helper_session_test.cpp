// runHelperSession on fakes: the test plays the session helper on its end of the pipe, and
// drives the runner's timers with a FakeClock.
#include <gtest/gtest.h>

#include <future>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/agent/runner_fakes_for_tests.hpp"
#include "agent/internal/core/agent/service_runners.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/json.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using logging::testing::CapturedLog;
namespace kind = session::helper_kind;

using testing::Journal;
using testing::JournalLink;
using testing::JournalWorker;

// Given to the fake process, to the pipe's client and to the token table alike, because the runner
// looks up the identity and accepts the connection by the pid of the process it started.
constexpr uint32_t kHelperPid = 4000;

// Runs the session on a second thread while the test's own thread answers on the pipe. The journal
// collects events from both sides, so that a single list shows their order.
class HelperSessionTest : public ::testing::Test {
 protected:
  HelperSessionTest() {
    EXPECT_FALSE(config::SaveConfig(paths_, {"https://gw.example", ca_}));
    auto parts = std::make_shared<serviceParts>();
    parts->paths = paths_;
    parts->clock = &clock_;
    parts_ = parts;
    runner_.log = logging::New(logging::Level::kInfo, {log_});
    runner_.machine = true;
    // Comes after parts_ is set, since it copies from it to build the runner's service.
    freshSystem();

    request_.streamURL = "wss://gw.example/agent/v1/sessions/s1/stream";
    request_.streamToken = "tok";
    request_.params.TechnicianName = "Julie";
    request_.params.DeviceName = "PC-42";
    request_.params.Control = true;
    request_.params.Caps = {"CONTROL_INPUT"};
    // Reads acceptErr_ when it is called, so a test can still set the error before start().
    request_.accept = [this] {
      journal_.Add("accepted");
      return acceptErr_;
    };
  }

  ~HelperSessionTest() override {
    // The runner may be waiting on the clock, which no longer moves; cancelling and ending its
    // helper lets it return, so that destroying outcome_ does not block.
    cancel_();
    // A runner left waiting for its helper: let it go.
    for (const auto& started : fakes_.processes->Starts()) started.process->Exit(0);
  }

  // A new machine for the next run: the helper will be process 4000, run by Marie.
  void freshSystem() {
    // New fakes have empty records, which is why connect() and helperProcess() can take entry 0 as
    // the current run's. No run may be under way here, as it would still be using the old ones.
    fakes_ = testing::runnerFakes();
    fakes_.processes->next_pid = kHelperPid;
    fakes_.pipes->client_pid = kHelperPid;
    fakes_.pipes->server_pid = testing::kServicePid;
    fakes_.tokens->processes[kHelperPid].token = testing::MarieToken();
    // Copied from parts_ and not from runner_.service, so parts that a test has put into the
    // runner are lost on the next call.
    auto parts = std::make_shared<serviceParts>(*parts_);
    parts->system = fakes_.system();
    runner_.service = parts;
  }

  // The runner reads runner_, ctx_ and request_ by reference from its own thread: set them before
  // this call and leave them alone until the outcome is in.
  void start() {
    outcome_ = std::async(std::launch::async,
                          [this] { return runHelperSession(runner_, ctx_, request_); });
  }

  // The helper's end of the pipe, once the service has made it.
  std::unique_ptr<platform::PipeEnd> connect() {
    EXPECT_TRUE(Eventually([&] { return !fakes_.pipes->Creates().empty(); }));
    auto end = fakes_.pipes->Open(fakes_.pipes->Creates().at(0).name);
    EXPECT_TRUE(end) << end.error().message();
    return std::move(*end);
  }

  // The state is shared with the runner's process object, so an Exit() on it ends the runner's
  // wait for the helper.
  std::shared_ptr<platform::FakeProcessState> helperProcess() {
    EXPECT_TRUE(Eventually([&] { return !fakes_.processes->Starts().empty(); }));
    return fakes_.processes->Starts().at(0).process;
  }

  // The helper reads until the service closes the pipe, then exits.
  void endHelperWithThePipe(platform::PipeEnd& end) {
    while (session::readMsg(end)) {
    }
    // Noted before the exit on purpose: the runner closes the link only after the process has
    // ended, so "pipe closed" is sure to come before "link closed".
    journal_.Add("pipe closed");
    helperProcess()->Exit(0);
  }

  // The start block read, "D" with `decision` sent.
  void decide(platform::PipeEnd& end, uint8_t decision) {
    // Must return void because of the ASSERTs, which leave only this function when they fail; the
    // test itself goes on.
    base::Result<session::helperMsg> start = session::readMsg(end);
    ASSERT_TRUE(start) << start.error().message();
    EXPECT_EQ(start->kind, kind::kStart);
    startBlock_ = start->payload;
    ASSERT_FALSE(session::writeMsg(end, kind::kDecision, std::string(1, char(decision))));
  }

  // After an accepted decision: the desktop announcement.
  protocol::ServiceMessage desktopInfo(platform::PipeEnd& end) {
    // Blocks until the bridge is running, which comes after accept and the attempt to start the
    // worker. A test that returns from here knows that both are done.
    base::Result<session::helperMsg> info = session::readMsg(end);
    EXPECT_TRUE(info) << info.error().message();
    if (!info) return {};
    journal_.Add("desktop announced");
    EXPECT_EQ(info->kind, kind::kDesktop);
    auto message = base::json::Unmarshal<protocol::ServiceMessage>(info->payload);
    EXPECT_TRUE(message) << info->payload;
    return message ? *message : protocol::ServiceMessage{};
  }

  platform::TempDirForTests dir_;
  config::Paths paths_ = config::NewPaths(dir_.path());
  std::string ca_ = config::testing::NewCAPem("Velisto CA");
  base::FakeClock clock_{base::Time::Unix(1700000000, 0)};
  testing::runnerFakes fakes_;
  std::shared_ptr<const serviceParts> parts_;
  std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
  localRunner runner_;
  sessionRequest request_;
  Journal journal_;
  base::Error acceptErr_;
  std::string startBlock_;
  base::Context ctx_ = base::Background();
  base::CancelFunc cancel_;
  // Declared last and so destroyed first: a future from std::async waits for its thread in its
  // destructor, while the fakes, the clock and the journal that the thread uses still exist.
  std::future<runnerOutcome> outcome_;
};

TEST_F(HelperSessionTest, TheHelperGetsItsStartBlockAndItsRefusalIsTheOutcome) {
  struct Case {
    uint8_t decision;
    int code;
  };
  // The helper's byte becomes the outcome's code as it is, with no error and no reason. Even 3,
  // the helper's own failure, leaves err empty, unlike failures that the service finds itself.
  for (Case c : {Case{1, kOutcomeDeclined}, Case{2, kOutcomeTimedOut}, Case{3, kOutcomeFailed}}) {
    start();
    std::unique_ptr<platform::PipeEnd> helper = connect();
    decide(*helper, c.decision);
    endHelperWithThePipe(*helper);
    runnerOutcome out = outcome_.get();
    EXPECT_EQ(out.code, c.code);
    EXPECT_FALSE(out.err) << out.err.message();
    EXPECT_EQ(out.reason, "");
    freshSystem();
  }
  // One line per run and no "accepted": a refusal never reaches the accept callback.
  EXPECT_EQ(journal_.Lines(), std::vector<std::string>(3, "pipe closed"));

  // The direct flag is false because the fixture gives the runner no way to make a direct link.
  session::HelperConfig expected = helperConfigFor(request_, ca_, false);
  EXPECT_TRUE(expected.secure_broker);
  EXPECT_EQ(startBlock_, *base::json::Marshal(expected));
}

TEST_F(HelperSessionTest, ADecisionByteOutsideTheFourIsTheHelpersFailure) {
  // 4 is the first value past the four known decisions, 0 to 3, and 255 is the largest byte. Each
  // must come out as kOutcomeFailed with the byte in the text, and never as the outcome code
  // itself.
  for (uint8_t decision : {4, 5, 255}) {
    SCOPED_TRACE(int{decision});
    start();
    std::unique_ptr<platform::PipeEnd> helper = connect();
    decide(*helper, decision);
    endHelperWithThePipe(*helper);
    runnerOutcome out = outcome_.get();
    EXPECT_EQ(out.code, kOutcomeFailed);
    EXPECT_TRUE(base::Is(out.err, errUnknownDecision)) << out.err.message();
    EXPECT_EQ(out.err.message(), "décision du helper inconnue : " + std::to_string(decision));
    EXPECT_EQ(out.reason, "");
    freshSystem();
  }
  // Nobody was told that the session was accepted.
  EXPECT_EQ(journal_.Lines(), std::vector<std::string>(3, "pipe closed"));
}

TEST_F(HelperSessionTest, AcceptedTheGatewayHearsItBeforeTheSessionRunsUntilTheHelperEnds) {
  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  decide(*helper, 0);
  protocol::ServiceMessage info = desktopInfo(*helper);
  EXPECT_EQ(info.t, "desktop");
  EXPECT_FALSE(info.secure);
  EXPECT_FALSE(info.sas);
  // The helper ends the session by itself here, so the runner takes this reason and sends no "Q".
  ASSERT_FALSE(session::writeMsg(*helper, kind::kEnd, "USER_TERMINATED"));
  endHelperWithThePipe(*helper);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.reason, "USER_TERMINATED");
  EXPECT_EQ(out.code, kOutcomeRan);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"accepted", "desktop announced", "pipe closed"}));
  // A missing worker is only a warning: the session runs on, announced with secure and sas both
  // false.
  std::vector<std::string> warned = log_->With("bureau sécurisé indisponible");
  ASSERT_EQ(warned.size(), 1u);
  // The fakes' service is not the SYSTEM service: no worker starts.
  EXPECT_NE(warned[0].find(R"("erreur":"module sécurisé réservé au service SYSTEM")"),
            std::string::npos)
      << warned[0];
}

// Each case ends the run's inner context, either from the caller's side or through the watch that
// checks the target again every 500 ms. What follows is the same for all: "Q", then the helper's
// own reason.
TEST_F(HelperSessionTest, TheEndOfTheSessionOrOfItsWindowsSessionAsksTheHelperToQuit) {
  struct Case {
    const char* name;
    // Null for the case where the caller cancels instead of the machine changing.
    std::function<void(testing::runnerFakes&)> change;
  };
  const Case cases[] = {
      {"gateway_closed", nullptr},
      {"console_switched", [](testing::runnerFakes& f) { f.sessions->SetConsole(3); }},
      {"user_logged_off", [](testing::runnerFakes& f) { f.tokens->sessions.clear(); }},
      {"user_logged_on_again",
       [](testing::runnerFakes& f) {
         // Same user in the same session, but another logon: the identity taken at the start no
         // longer matches.
         f.tokens->sessions[testing::kMarieSession].statistics.authentication_id = 8;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshSystem();

    // A cancelled context stays cancelled, so each run needs a new one.
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    start();
    std::unique_ptr<platform::PipeEnd> helper = connect();
    decide(*helper, 0);
    (void)desktopInfo(*helper);
    // Still the same session: nothing happens at the check.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(500ms);
    // The check has run and armed itself again. Only then may the machine change, so that the next
    // 500 ms is sure to meet the change.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    if (c.change) {
      c.change(fakes_);
      clock_.Advance(500ms);
    } else {
      cancel_();  // the gateway's SessionClose
    }
    base::Result<session::helperMsg> quit = session::readMsg(*helper);
    ASSERT_TRUE(quit) << quit.error().message();
    EXPECT_EQ(quit->kind, kind::kQuit);
    EXPECT_EQ(quit->payload, "");
    // The clock stands still from here, so the wait for the reason cannot expire before this
    // message is read.
    ASSERT_FALSE(session::writeMsg(*helper, kind::kEnd, "VIEWER_DISCONNECTED"));
    endHelperWithThePipe(*helper);
    runnerOutcome out = outcome_.get();
    EXPECT_EQ(out.reason, "VIEWER_DISCONNECTED");
    EXPECT_EQ(out.code, kOutcomeRan);
  }
}

TEST_F(HelperSessionTest, AHelperSilentAfterQuitExpiresAfterFiveSeconds) {
  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  decide(*helper, 0);
  (void)desktopInfo(*helper);
  ASSERT_TRUE(clock_.WaitForTimers(1));
  fakes_.sessions->SetConsole(3);
  // The next check finds the console on session 3 and cancels the run, which brings the "Q".
  clock_.Advance(500ms);
  base::Result<session::helperMsg> quit = session::readMsg(*helper);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->kind, kind::kQuit);
  // The identity check has fired and stopped: what is armed now is the wait for the reason.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(4999ms);
  // After 4999 ms the run must still be waiting for the helper's reason.
  EXPECT_EQ(outcome_.wait_for(0s), std::future_status::timeout);
  // The full 5 s are reached: the runner stops waiting and reports its own reason, then closes the
  // pipe, which lets the next call return.
  clock_.Advance(1ms);
  endHelperWithThePipe(*helper);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.reason, "EXPIRED");
  EXPECT_EQ(out.code, kOutcomeRan);
}

TEST_F(HelperSessionTest, TheEndUndoesEverythingLastFirst) {
  // Copied from the runner's current service to keep the fakes' system, with only the worker and
  // the permission changed.
  auto parts = std::make_shared<serviceParts>(*runner_.service);
  parts->startSecureWorker = [this](const base::Context&, uint32_t sid,
                                    const session::StartParams&) {
    journal_.Add("worker started for " + std::to_string(sid));
    return base::Result<std::unique_ptr<secureWorkerProcess>>(
        std::make_unique<JournalWorker>(journal_));
  };
  // The announcement offers sas only with a worker, with Control, which the fixture sets, and with
  // this permission.
  parts->sasAllowed = [] { return true; };
  runner_.service = parts;
  runner_.makeDirectLink = [this](const std::vector<std::string>&) {
    return base::Result<std::unique_ptr<session::Link>>(std::make_unique<JournalLink>(journal_));
  };
  request_.stunURLs = {"stun:stun.example:3478"};

  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  decide(*helper, 0);
  protocol::ServiceMessage info = desktopInfo(*helper);
  EXPECT_TRUE(info.secure);
  EXPECT_TRUE(info.sas);
  ASSERT_FALSE(session::writeMsg(*helper, kind::kEnd, "VIEWER_DISCONNECTED"));
  endHelperWithThePipe(*helper);
  EXPECT_EQ(outcome_.get().reason, "VIEWER_DISCONNECTED");
  // The order is forced and not a matter of timing: the worker is closed before the pipe, and the
  // link only once the helper has exited, which it does after noting the closed pipe.
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"accepted", "worker started for 2", "desktop announced",
                                      "worker closed", "pipe closed", "link closed"}));
  // The direct link was made before the start block was written, so the helper is told of it
  // there.
  EXPECT_TRUE(base::json::Unmarshal<session::HelperConfig>(startBlock_)->direct);
}

TEST_F(HelperSessionTest, TheUsersStopOnTheSecureDesktopEndsTheSessionAsTheUsersOwnEnd) {
  auto parts = std::make_shared<serviceParts>(*runner_.service);
  parts->startSecureWorker = [this](const base::Context&, uint32_t, const session::StartParams&) {
    // Built with true, this worker reports in its status that the user has ended the session, as
    // the reply below shows.
    return base::Result<std::unique_ptr<secureWorkerProcess>>(
        std::make_unique<JournalWorker>(journal_, true));
  };
  runner_.service = parts;
  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  decide(*helper, 0);
  EXPECT_TRUE(desktopInfo(*helper).secure);
  // Answering this request marks the end as the user's, but the run is cancelled only after the
  // reply has been written; that is why the reply can be expected before "Q".
  ASSERT_FALSE(session::writeMsg(*helper, kind::kDesktopRequest, R"({"worker":{"op":"status"}})"));
  // The reply comes first, then the service's "Q".
  base::Result<session::helperMsg> reply = session::readMsg(*helper);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, kind::kDesktopReply);
  EXPECT_NE(reply->payload.find(R"("terminated":true)"), std::string::npos) << reply->payload;
  base::Result<session::helperMsg> quit = session::readMsg(*helper);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->kind, kind::kQuit);
  // Whatever the helper reports after it.
  ASSERT_FALSE(session::writeMsg(*helper, kind::kEnd, "AGENT_CLOSED"));
  endHelperWithThePipe(*helper);
  runnerOutcome out = outcome_.get();
  // The user's mark wins over the "AGENT_CLOSED" sent above.
  EXPECT_EQ(out.reason, "USER_TERMINATED");
  EXPECT_EQ(out.code, kOutcomeRan);
}

TEST_F(HelperSessionTest, AHelperOfAnotherIdentityIsNeverTalkedTo) {
  // The helper's token now shows logon 8 while the console session's token is unchanged, so the
  // two identities differ and the run stops before it accepts a connection.
  fakes_.tokens->processes[kHelperPid].token.statistics.authentication_id = 8;
  start();
  std::shared_ptr<platform::FakeProcessState> process = helperProcess();
  // The helper does not end: 5 s, terminated, then it is gone.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // The only timer is the wait for the helper's end, since the failure comes before the watch
  // exists. After 5 s the helper is terminated with code 1.
  clock_.Advance(5s);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.code, kOutcomeFailed);
  EXPECT_EQ(out.err.message(), "identité de la session Windows indisponible");
  EXPECT_EQ(process->Terminations(), std::vector<uint32_t>{1});
  EXPECT_TRUE(journal_.Lines().empty());
}

TEST_F(HelperSessionTest, AHelperThatDoesNotConnectFailsAfterFifteenSeconds) {
  start();
  std::shared_ptr<platform::FakeProcessState> process = helperProcess();
  ASSERT_TRUE(clock_.WaitForTimers(2));  // the identity check and the connection's time
  clock_.Advance(15s);
  // The failed run still waits for its process while cleaning up; ending it here spares that wait
  // another 5 s of the clock.
  process->Exit(0);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.code, kOutcomeFailed);
  EXPECT_EQ(out.err.message(), "connexion helper: context deadline exceeded");
  // The cause is still found inside the longer message, so a caller can tell a timeout from other
  // failures.
  EXPECT_TRUE(base::Is(out.err, base::ErrDeadlineExceeded));
}

TEST_F(HelperSessionTest, TheEndOfTheSessionDuringTheDecisionUnblocksThePipe) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  // Once the start block has arrived, the hook that closes the pipe on cancellation is already in
  // place, as the runner sets it before writing.
  base::Result<session::helperMsg> startMsg = session::readMsg(*helper);
  ASSERT_TRUE(startMsg);
  cancel_();
  endHelperWithThePipe(*helper);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.code, kOutcomeFailed);
  // Only the presence of an error is checked; its kind is left open, as the cancellation may meet
  // the runner before or during its read of the decision.
  EXPECT_TRUE(out.err);
  EXPECT_TRUE(journal_.Lines() == std::vector<std::string>{"pipe closed"});
}

TEST_F(HelperSessionTest, AnAcceptanceThatCannotBeSentAbandonsTheSession) {
  acceptErr_ = base::New("connexion perdue");
  start();
  std::unique_ptr<platform::PipeEnd> helper = connect();
  // The helper accepts, but the callback fails, so the runner leaves before it starts a worker or
  // the bridge: the journal has no "desktop announced".
  decide(*helper, 0);
  endHelperWithThePipe(*helper);
  runnerOutcome out = outcome_.get();
  EXPECT_EQ(out.code, kOutcomeRan);
  EXPECT_EQ(out.reason, "");
  EXPECT_EQ(out.err, acceptErr_);
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"accepted", "pipe closed"}));
}

TEST_F(HelperSessionTest, AnUnusableConfigurationStartsNothing) {
  // Saving takes the http address without complaint; it is the load at the start of the run that
  // rejects it.
  ASSERT_FALSE(config::SaveConfig(paths_, {"http://gw.example", ca_}));
  // Called directly, without a second thread, because it returns before any pipe or process is
  // made.
  runnerOutcome out = runHelperSession(runner_, base::Background(), request_);
  EXPECT_EQ(out.code, kOutcomeFailed);
  EXPECT_EQ(out.err.message(), "server_url doit être une URL https://");
  EXPECT_TRUE(fakes_.processes->Starts().empty());
}

TEST(HelperDecisionTimeTest, TheConsentTimeOutPlusFifteenSeconds) {
  struct Case {
    bool consent;
    base::Duration timeout;
    base::Duration expected;
  };
  // The consent time counts only when consent is required and the time is above zero: 60 s + 15 s
  // gives 75 s, while the same 60 s without consent leaves 15 s.
  const Case cases[] = {
      {false, 0s, 15s}, {false, 60s, 15s}, {true, 60s, 75s}, {true, 1s, 16s}, {true, 0s, 15s},
  };
  for (const Case& c : cases) {
    session::StartParams params;
    params.ConsentRequired = c.consent;
    params.ConsentTimeout = c.timeout;
    EXPECT_EQ(helperDecisionTime(params), c.expected)
        << c.consent << " " << base::FormatDuration(c.timeout);
  }
}

}  // namespace
}  // namespace vls::core
