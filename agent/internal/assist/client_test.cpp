// The assistance client against the test gateway's assistance service over real TLS on
// loopback, its session streams passed on to the test relay. The consent dialog is a stand-in
// that the test answers; the session runs on a scripted capturer.
#ifndef _WIN32

#include "agent/internal/assist/client.hpp"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "agent/internal/assist/texts.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_system_info.hpp"
#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"
#include "agent/internal/session/transport/peer_journals_for_tests.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::assist {
namespace {

namespace pl = platform;
using namespace std::chrono_literals;
using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using core::testing::IntMember;
using core::testing::NoProblems;
using core::testing::ReadText;
using core::testing::StrMember;
using core::testing::TestGateway;
using session::Decision;

// The consent dialog as a stand-in: each window records its request and waits for the test's
// answer; closed without one, it refuses, as the real window does.
class HeldUI {
 public:
  // All handles are stopped before the first join, because each thread sleeps on its handle's
  // quit. Holding the lock while joining cannot deadlock: the threads touch their handle alone,
  // not mu_.
  ~HeldUI() {
    std::lock_guard lock(mu_);
    for (auto& h : handles_) h->stop();
    for (auto& t : threads_) t.join();
  }
  std::function<std::shared_ptr<session::uiHandle>(const session::uiRequest&)> starter() {
    // The returned function keeps a bare pointer to this object, so the HeldUI must outlive the
    // client that calls it. It runs on the thread of Run while the test reads from its own, hence
    // the lock.
    return [this](const session::uiRequest& request) {
      auto handle = std::make_shared<session::uiHandle>();
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      handles_.push_back(handle);
      // The thread owns a share of the handle, so the handle lives until the thread is done with
      // it. The refusal is only tried, since the test may have answered already, and done closes
      // last to tell the session that the window is gone.
      threads_.emplace_back([handle] {
        handle->quit.Wait();
        (void)handle->decision.TrySend(Decision::kRefused);
        handle->done.Close();
      });
      return handle;
    };
  }
  // `n` counts every dialog since the fixture was made, not those of the current run. A test that
  // runs several times passes the earlier count plus one.
  bool WaitShown(std::size_t n = 1) {
    return Eventually([&] { return Requests().size() >= n; }, kAcrossProcesses);
  }
  // A copy, so the caller can read it while another dialog is being recorded.
  std::vector<session::uiRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::shared_ptr<session::uiHandle> Last() {
    std::lock_guard lock(mu_);
    return handles_.empty() ? nullptr : handles_.back();
  }
  // Needs a dialog on show: wait with WaitShown first, as Last() is null until one has been
  // started.
  void Decide(Decision d) { (void)Last()->decision.TrySend(d); }

 private:
  std::mutex mu_;
  std::vector<session::uiRequest> requests_;
  std::vector<std::shared_ptr<session::uiHandle>> handles_;
  std::vector<std::thread> threads_;
};

// One call of OnState. The equality lets a test compare the whole sequence of a run, which also
// proves that nothing else was reported.
struct Report {
  int state;
  std::string text;
  bool operator==(const Report&) const = default;
};
// Lets a failed comparison print the state and its text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.state << ", \"" << r.text << "\"}";
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new pl::TempDirForTests();
    // Order matters here: the relay is given the paths of the tokens and the script, so both files
    // exist before it starts, and the gateway needs the relay's port and CA, so it comes second.
    pl::WriteFileForTests(Tokens(), "{}");
    pl::WriteFileForTests(dir_->path() / "relay-script.json", "{}");
    relay_ = new netpath::PeerProcess(
        "relay/relay.py",
        {"--ca-out", pl::HostPathForTests(RelayCa()), "--journal",
         pl::HostPathForTests(RelayJournal()), "--tokens", pl::HostPathForTests(Tokens()),
         "--script", pl::HostPathForTests(dir_->path() / "relay-script.json")},
        {"RELAY"});
    gateway_ = new TestGateway(dir_->path(), "{}",
                               {"--relay", "127.0.0.1:" + std::to_string(relay_->Port("RELAY")),
                                "--relay-ca", pl::HostPathForTests(RelayCa())});
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up: the gateway uses the relay, and both use files in the directory.
    delete gateway_;
    delete relay_;
    delete dir_;
  }
  static std::filesystem::path Tokens() { return dir_->path() / "relay-tokens.json"; }
  static std::filesystem::path RelayCa() { return dir_->path() / "relay-ca.pem"; }
  static std::filesystem::path RelayJournal() { return dir_->path() / "relay.jsonl"; }

  void SetUp() override {
    ASSERT_NE(relay_->Port("RELAY"), 0);
    ASSERT_TRUE(gateway_->Started()) << gateway_->Errors();
    // The gateway outlives each test, so its records and queued behaviour are cleared before the
    // next one counts anything.
    ASSERT_TRUE(gateway_->Post("/reset", R"({"behaviour": true})"));
    info_->computer_name = std::string("PC-MARIE");
    env_->Set("USERNAME", "marie");
    // The extra path and query are there to be dropped: the requests reach their endpoints only if
    // the client replaces both.
    client_.Base = *boost::urls::parse_uri(gateway_->Info("server_url") + "/ignored?q=1");
    client_.Pool = config::testing::PoolFromFile(gateway_->InfoPath("ca_file"));
    client_.System.system_info = info_;
    client_.System.environment = env_;
    client_.Dialer = std::make_shared<netpath::Dialer>(netpath::Dialer::Options{});
    client_.Seams.startUI = ui_.starter();
    // This capturer succeeds but yields an empty optional, meaning no new frame, so an accepted
    // session runs without a screen.
    client_.Seams.newCapturer = [](int) {
      return std::make_unique<session::testing::ScriptedCapturer>(
          [](int, bool) -> base::Result<std::optional<session::Frame>> {
            return std::optional<session::Frame>();
          });
    };
    client_.Seams.newInjector = [](session::LoopCapturer&) {
      return std::make_unique<session::testing::RecordingInjector>();
    };
    // Called on the thread of Run, while the test reads the list from its own.
    client_.OnState = [this](int state, const std::string& text) {
      std::lock_guard lock(mu_);
      reports_.push_back({state, text});
    };
  }

  // Without this, a test that stops at a failed assertion would destroy runner_ while still
  // joinable, which terminates the process.
  void TearDown() override { EndRun(); }

 public:
  // Cancels the run and waits for it.
  void EndRun() {
    // May be called twice: the second cancel changes nothing and the join is skipped once done. It
    // is public because the guard object of the real-screen test reaches it through a ClientTest
    // pointer.
    cancel_();
    if (runner_.joinable()) runner_.join();
  }

 protected:
  // Joins with a fresh code and starts Run on a thread; waits until the control link is open.
  void JoinAndRun() {
    {
      std::lock_guard lock(mu_);
      reports_.clear();
    }
    // A new event for each run, since a closed one would make the next Finished return at once.
    // The context is not renewed: after cancel_ the fixture cannot start another run.
    returned_ = std::make_shared<base::Event>();
    Joined joined = client_.Join(base::Background(), "315 640");
    ASSERT_FALSE(joined.err) << joined.err.message();
    // The ticket and the event are captured by value because both locals and returned_ may change
    // while the thread runs. runErr_ is written before the event closes.
    runner_ = std::thread([this, ticket = joined.ticket, returned = returned_] {
      runErr_ = client_.Run(ctx_, ticket);
      returned->Close();
    });
    // Both ends are awaited. In a test that loops, the gateway's record may be left from an
    // earlier run, but the reports were cleared above, so StateConnected can come from this run
    // alone.
    ASSERT_TRUE(gateway_->WaitOne("assist_open"));
    ASSERT_TRUE(WaitReport({StateConnected, ""}));
  }
  // Runs control actions on the live link.
  void Act(const std::string& actions) {
    // Addresses every open link, which is the single link of the current run. It fails when no
    // link is open.
    ASSERT_TRUE(gateway_->Post("/assist/all/actions", actions)) << actions;
  }
  // Offers session `id` (its stream token known to the relay, which names the session by its
  // path segment as it came: `segment`, the id itself when empty) with more members.
  void Offer(const std::string& id, const std::string& members = "",
             const std::string& segment = "") {
    // The tokens pile up in tokens_, and the file is rewritten whole before the offer goes out, so
    // the relay can find the token by the time the stream arrives. For id "s/1" and segment
    // "s%2F1", the file maps "s%2F1" to "jeton-s/1".
    tokens_[segment.empty() ? id : segment] = "jeton-" + id;
    pl::WriteFileForTests(Tokens(), boost::json::serialize(tokens_));
    // The JSON is glued together as text: `id` goes in unescaped, so it must hold no quote or
    // backslash, and `members` is a run of "name": value pairs without a leading comma.
    Act(R"({"do": "offer", "session_id": ")" + id + R"(", "stream_token": "jeton-)" + id + "\"" +
        (members.empty() ? "" : ", " + members) + "}");
  }

  std::vector<Report> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  bool WaitReport(const Report& want) {
    // Looks for the report anywhere in the list, not just at its end, so a later report cannot
    // hide the one awaited.
    return Eventually(
        [&] {
          for (const Report& r : Reports()) {
            if (r == want) return true;
          }
          return false;
        },
        kAcrossProcesses);
  }
  // Run's end and its error.
  base::Error Finished() {
    // Wait gives an error when the 60 seconds pass first, hence the EXPECT_FALSE. The join comes
    // before runErr_ is read because the thread writes it without a lock.
    auto [limit, cancel] = base::WithTimeout(base::Background(), 60s);
    EXPECT_FALSE(returned_->Wait(limit)) << "Run did not return";
    cancel();
    if (runner_.joinable()) runner_.join();
    return runErr_;
  }
  std::vector<boost::json::object> Decisions() { return gateway_->Records("assist_decision"); }
  std::vector<boost::json::object> RelayEvents(std::string_view name, std::string_view id) {
    // `id` is the path segment as the relay received it, so an escaped id must be given escaped.
    // The journal covers the whole suite, and the tests keep their session ids distinct so as not
    // to read each other's events.
    std::vector<boost::json::object> out;
    for (const auto& e :
         session::testing::EventsOf(session::testing::ReadJournal(RelayJournal()), name)) {
      if (StrMember(e, "session") == id) out.push_back(e);
    }
    return out;
  }

  static pl::TempDirForTests* dir_;
  static netpath::PeerProcess* relay_;
  static TestGateway* gateway_;
  boost::json::object tokens_;

  std::shared_ptr<pl::FakeSystemInfo> info_ = std::make_shared<pl::FakeSystemInfo>();
  std::shared_ptr<pl::FakeEnvironment> env_ = std::make_shared<pl::FakeEnvironment>();
  // Declared before client_, which is therefore destroyed first: the client's seams point into
  // this object.
  HeldUI ui_;
  Client client_;
  std::mutex mu_;
  std::vector<Report> reports_;
  // Must precede ctx_ and cancel_, whose initialisers copy its two halves; members are initialised
  // in order of declaration.
  std::pair<base::Context, base::CancelFunc> cancelable_ = base::WithCancel(base::Background());
  base::Context ctx_ = cancelable_.first;
  base::CancelFunc cancel_ = cancelable_.second;
  base::Error runErr_;
  std::shared_ptr<base::Event> returned_;
  std::thread runner_;
};

pl::TempDirForTests* ClientTest::dir_ = nullptr;
netpath::PeerProcess* ClientTest::relay_ = nullptr;
TestGateway* ClientTest::gateway_ = nullptr;

TEST_F(ClientTest, CodesJoinWithTheirSixDigitsAloneAndOthersSendNothing) {
  struct Case {
    std::string typed;
    std::string sent;  // "" when nothing may be sent
  };
  for (const Case& c : {
           Case{"315640", "315640"},
           Case{"315 640", "315640"},
           Case{"315-640", "315640"},
           Case{"31.56.40", "315640"},
           Case{"315\u00a0640", "315640"},
           Case{" 3-1 5.6\u00a04 0 ", "315640"},
           Case{"31564", ""},
           Case{"3156401", ""},
           Case{"315a640", ""},
           Case{"315_640", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.typed);
    // Records add up over the loop, so each case compares with the count before it: one more for a
    // valid code, the same for a refused one.
    const std::size_t before = gateway_->Records("join_request").size();
    Joined joined = client_.Join(base::Background(), c.typed);
    std::vector<boost::json::object> requests = gateway_->Records("join_request");
    if (c.sent.empty()) {
      ASSERT_TRUE(joined.err);
      EXPECT_EQ(joined.err.message(), kTextBadCode);
      EXPECT_EQ(joined.ticket, "");
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    ASSERT_FALSE(joined.err) << joined.err.message();
    EXPECT_EQ(joined.ticket.substr(0, 2), "T-");
    EXPECT_EQ(joined.technician, "Julie Martin");
    ASSERT_EQ(requests.size(), before + 1);
    const boost::json::object& r = requests.back();
    EXPECT_EQ(StrMember(r, "code"), c.sent);
    EXPECT_EQ(StrMember(r, "host"), "PC-MARIE");
    EXPECT_EQ(StrMember(r, "user"), "marie");
    EXPECT_TRUE(NoProblems(r)) << boost::json::serialize(r);
  }
}

TEST_F(ClientTest, TheUserIsUserWhenUsernameIsEmptyAndTheHostMayBeUnknown) {
  // Set but empty, which must count as absent for USER to be used.
  env_->Set("USERNAME", "");
  env_->Set("USER", "paul");
  // A failing name lookup must not stop the join: the host is sent empty.
  info_->computer_name = base::Fail(base::New("pas de nom"));
  Joined joined = client_.Join(base::Background(), "123456");
  ASSERT_FALSE(joined.err) << joined.err.message();
  auto request = gateway_->WaitOne("join_request");
  ASSERT_TRUE(request);
  EXPECT_EQ(StrMember(*request, "host"), "");
  EXPECT_EQ(StrMember(*request, "user"), "paul");
  EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
}

TEST_F(ClientTest, EachAnswerGivesItsText) {
  struct Case {
    std::string queued;  // one answer of the gateway's "join" behaviour
    std::string error;   // "" for a join
    std::string technician;
  };
  // 200 is the one status that joins: 201 and 302 are refused like 403 and 500, so a redirect is
  // not followed. The two padded answers stand on either side of kJoinMaxBody, 65536 bytes: 60000
  // is read whole, 70000 is cut and becomes unreadable. The case with codes makes the gateway
  // expect 999999, so 315640 is wrong.
  for (const Case& c : {
           Case{"{}", "", "Julie Martin"},
           Case{R"({"technician": "", "extra": {"expires": 600}})", "", ""},
           Case{R"({"pad_to": 60000})", "", "Julie Martin"},
           Case{R"({"status": 401})", std::string(kTextWrongCode), ""},
           Case{R"({"codes": ["999999"]})", std::string(kTextWrongCode), ""},
           Case{R"({"status": 429})", std::string(kTextTooManyTries), ""},
           Case{R"({"status": 403})", "Le serveur a refusé la demande (403).", ""},
           Case{R"({"status": 500})", "Le serveur a refusé la demande (500).", ""},
           Case{R"({"status": 302})", "Le serveur a refusé la demande (302).", ""},
           Case{R"({"status": 201})", "Le serveur a refusé la demande (201).", ""},
           Case{R"({"ticket": ""})", std::string(kTextUnreadable), ""},
           Case{R"({"body": "{\"technician\": \"Julie\"}"})", std::string(kTextUnreadable), ""},
           Case{R"({"body": "{pas du json"})", std::string(kTextUnreadable), ""},
           Case{R"({"body": "{\"ticket\": 12}"})", std::string(kTextUnreadable), ""},
           Case{R"({"body": ""})", std::string(kTextUnreadable), ""},
           Case{R"({"pad_to": 70000})", std::string(kTextUnreadable), ""},
       }) {
    SCOPED_TRACE(c.queued);
    // Queued for a single join, so each case uses up its own answer before the next is queued.
    ASSERT_TRUE(gateway_->Post("/queue/join", c.queued));
    Joined joined = client_.Join(base::Background(), "315640");
    if (c.error.empty()) {
      ASSERT_FALSE(joined.err) << joined.err.message();
      EXPECT_FALSE(joined.ticket.empty());
      EXPECT_EQ(joined.technician, c.technician);
    } else {
      ASSERT_TRUE(joined.err);
      EXPECT_EQ(joined.err.message(), c.error);
      EXPECT_EQ(joined.ticket, "");
    }
  }
}

TEST_F(ClientTest, AServerOutOfReachOrOfAnotherAuthorityIsUnreachable) {
  const std::filesystem::path other_ca = dir_->path() / "autre-ca.pem";
  pl::WriteFileForTests(other_ca, config::testing::NewCAPem("autre autorité"));
  // Replaced before the first request, because the transport takes its roots once. The server is
  // up, but its certificate no longer leads to a trusted root.
  client_.Pool = config::testing::PoolFromFile(other_ca);
  Joined joined = client_.Join(base::Background(), "315640");
  ASSERT_TRUE(joined.err);
  EXPECT_EQ(joined.err.message(), kTextUnreachable);

  // A second client, with a transport of its own, for an address where nothing is expected to
  // listen. It has no System, which a join allows: host and user are then empty.
  Client other;
  other.Base = *boost::urls::parse_uri("https://127.0.0.1:1");
  other.Pool = client_.Pool;
  other.Dialer = client_.Dialer;
  joined = other.Join(base::Background(), "315640");
  ASSERT_TRUE(joined.err);
  EXPECT_EQ(joined.err.message(), kTextUnreachable);
}

TEST_F(ClientTest, ASlowAnswerEndsAfterFortySeconds) {
  // The client's limits run on this clock, so the 40 seconds pass without real waiting.
  base::FakeClock clock(base::Time::Unix(1'800'000'000));
  client_.Clock = &clock;
  ASSERT_TRUE(gateway_->Post("/queue/join", R"({"delay_seconds": 120})"));
  auto joining =
      std::async(std::launch::async, [&] { return client_.Join(base::Background(), "315640"); });
  // The request must have arrived and the timer be set before the clock moves. Advanced too soon,
  // the clock would start the limit from the later time, and the join would wait on a gateway that
  // answers after 120 seconds.
  ASSERT_TRUE(gateway_->WaitOne("join_request"));
  ASSERT_TRUE(Eventually([&] { return clock.WaitForTimers(1); }));
  clock.Advance(kClientTimeout);
  Joined joined = joining.get();
  ASSERT_TRUE(joined.err);
  EXPECT_EQ(joined.err.message(), kTextUnreachable);
}

TEST_F(ClientTest, TheControlConnectionCarriesTheTicketAndNoSubprotocol) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  auto open = gateway_->WaitOne("assist_open");
  ASSERT_TRUE(open);
  EXPECT_EQ(StrMember(*open, "ticket").substr(0, 2), "T-");
  EXPECT_TRUE(NoProblems(*open)) << boost::json::serialize(*open);
  Act(R"({"do": "close", "reason": "CANCELLED"})");
  // False means that Run returned no error: a close by the server is a normal end, told through
  // the reports.
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{StateConnected, ""},
                                 {StateEnded, "Votre technicien a annulé l'assistance."}}));
}

TEST_F(ClientTest, AnUnknownTicketOrARefusedUpgradeCannotConnect) {
  // Called on the test's own thread, since a refused opening returns at once. The gateway did not
  // issue this ticket and answers 401.
  base::Error err = client_.Run(base::Background(), "T-inconnu");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), kTextNoControl);
  auto refused = gateway_->WaitOne("assist_refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(IntMember(*refused, "status"), 401);
  EXPECT_EQ(StrMember(*refused, "authorization"), "Bearer T-inconnu");

  Joined joined = client_.Join(base::Background(), "315640");
  ASSERT_FALSE(joined.err);
  // This time the ticket is good and the upgrade itself is refused. The caller gets the same text
  // for both.
  ASSERT_TRUE(gateway_->Post("/queue/assist", R"({"http_status": 503})"));
  err = client_.Run(base::Background(), joined.ticket);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), kTextNoControl);
  // StateConnected is reported after the handshake has succeeded, so neither attempt leaves a
  // report.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ClientTest, CloseReasonsGiveTheirTextsWhateverTheirCase) {
  struct Case {
    std::string reason, text;
  };
  // Reasons match whatever their case, and an unknown one falls back to the general closing
  // sentence instead of being shown.
  for (const Case& c : {
           Case{"expired", "Délai dépassé : demandez un nouveau code à votre technicien."},
           Case{"User_Terminated", "Vous avez mis fin à l'assistance."},
           Case{"autre chose", "Assistance terminée. Vous pouvez fermer cette fenêtre."},
       }) {
    SCOPED_TRACE(c.reason);
    ASSERT_NO_FATAL_FAILURE(JoinAndRun());
    // Clears the records but leaves the link open, so the single ping answer counted below belongs
    // to this case.
    ASSERT_TRUE(gateway_->Post("/reset", "{}"));
    // Everything before the close must leave the run going: a ping, text that is not JSON, a
    // binary message and an unknown type. Were one of them to end it, the last report would carry
    // another text.
    Act(R"([{"do": "ping"}, {"do": "text", "text": "pas du json"}, {"do": "binary"},)"
        R"( {"do": "text", "text": "{\"t\": \"bonjour\"}"}, {"do": "close", "reason": ")" +
        c.reason + R"("}])");
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""}, {StateEnded, c.text}}));
    EXPECT_EQ(gateway_->Wait("assist_ping_answer").size(), 1u);
  }
}

TEST_F(ClientTest, ALostControlConnectionEndsTheRun) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  // Cuts the connection without a close message, so the run ends on the error source and reports
  // the loss. That is still not an error of Run.
  Act(R"({"do": "drop"})");
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{StateConnected, ""}, {StateEnded, std::string(kTextLost)}}));
}

TEST_F(ClientTest, TheEndOfTheContextEndsTheRunWithoutAReport) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  // The list keeps StateConnected alone: whoever cancels already knows, so no StateEnded follows.
  // The connection is closed all the same, as the gateway records.
  cancel_();
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""}}));
  ASSERT_TRUE(gateway_->WaitOne("assist_closed"));
}

TEST_F(ClientTest, ConsentTimeOutsOfTheOfferReachTheDialog) {
  struct Case {
    int seconds;
    base::Duration asked;
  };
  // The offer's value is used from 1 to 300 seconds, both included. Outside that range, here 0 and
  // 301, the dialog gets 60 seconds.
  for (const Case& c : {Case{0, 60s}, Case{1, 1s}, Case{300, 300s}, Case{301, 60s}}) {
    SCOPED_TRACE(c.seconds);
    const std::size_t shown = ui_.Requests().size();
    ASSERT_NO_FATAL_FAILURE(JoinAndRun());
    Offer("t-" + std::to_string(c.seconds),
          R"("technician": "Luc Petit", "consent_timeout_seconds": )" + std::to_string(c.seconds));
    ASSERT_TRUE(ui_.WaitShown(shown + 1));
    session::uiRequest asked = ui_.Requests().back();
    EXPECT_EQ(asked.technicianName, "Luc Petit");
    EXPECT_EQ(asked.deviceName, "PC-MARIE");
    EXPECT_TRUE(asked.consentRequired);
    EXPECT_TRUE(asked.control);
    EXPECT_EQ(asked.consentTimeout, c.asked);
    // The test gives the timed-out answer itself, so even the 300-second case ends at once.
    ui_.Decide(Decision::kTimedOut);
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""},
                                              {StateRequest, "Luc Petit"},
                                              {StateEnded, std::string(kTextTimedOut)}}));
  }
  // The gateway is not reset in the loop, so the four runs' decisions are all there, one for each
  // offer.
  std::vector<boost::json::object> decisions = gateway_->Wait("assist_decision", 4);
  ASSERT_EQ(decisions.size(), 4u);
  for (const auto& d : decisions) {
    EXPECT_EQ(StrMember(d, "decision"), "timeout");
    EXPECT_TRUE(NoProblems(d)) << boost::json::serialize(d);
  }
}

TEST_F(ClientTest, AViewOnlyOfferAsksToSeeOnly) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  // A capability list that does not grant control makes the dialog ask for viewing alone. The
  // offers of the other tests carry no list and ask for control.
  Offer("vue", R"("capabilities": ["REBOOT"])");
  ASSERT_TRUE(ui_.WaitShown());
  EXPECT_FALSE(ui_.Requests().back().control);
  ui_.Decide(Decision::kFailed);
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports().back(), (Report{StateEnded, std::string(kTextFailed)}));
  auto decision = gateway_->WaitOne("assist_decision");
  ASSERT_TRUE(decision);
  EXPECT_EQ(StrMember(*decision, "decision"), "failed");
}

TEST_F(ClientTest, AfterARefusalNoOfferIsServed) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  Offer("refus");
  ASSERT_TRUE(ui_.WaitShown());
  ui_.Decide(Decision::kRefused);
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""},
                                            {StateRequest, "Julie Martin"},
                                            {StateEnded, std::string(kTextDeclined)}}));
  auto decision = gateway_->WaitOne("assist_decision");
  ASSERT_TRUE(decision);
  EXPECT_EQ(StrMember(*decision, "session_id"), "refus");
  EXPECT_EQ(StrMember(*decision, "decision"), "declined");
  EXPECT_TRUE(NoProblems(*decision)) << boost::json::serialize(*decision);
  // The run is over: its connection is closed, and no later offer can reach a dialog.
  ASSERT_TRUE(gateway_->WaitOne("assist_closed"));
  // The post itself fails, as no link is left to carry the offer. The single dialog counted next
  // confirms it.
  EXPECT_FALSE(gateway_->Post("/assist/all/actions", R"({"do": "offer"})"));
  EXPECT_EQ(ui_.Requests().size(), 1u);
}

TEST_F(ClientTest, SessionIdsThatNameNoSegmentAreAnsweredFailedBeforeAnyDialog) {
  // The id becomes a path segment of the stream's URL. An empty one names nothing, and "." or ".."
  // would be resolved away as a relative step, leading to another path.
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    // Makes the decision read below this case's own and not that of the case before.
    ASSERT_TRUE(gateway_->Post("/reset", "{}"));
    ASSERT_NO_FATAL_FAILURE(JoinAndRun());
    // Sent directly and not through Offer, since no stream is opened and the relay needs no token.
    // The request is still reported before the failure, but no dialog is started.
    Act(R"({"do": "offer", "session_id": ")" + id + R"("})");
    EXPECT_FALSE(Finished());
    EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""},
                                              {StateRequest, "Julie Martin"},
                                              {StateEnded, std::string(kTextFailed)}}));
    auto decision = gateway_->WaitOne("assist_decision");
    ASSERT_TRUE(decision);
    EXPECT_EQ(StrMember(*decision, "decision"), "failed");
  }
  EXPECT_TRUE(ui_.Requests().empty());
}

TEST_F(ClientTest, PingsKeepTheirAnswersWhileConsentIsAsked) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  // The answer is held back on purpose: the thread of Run is busy with this offer, so the pings
  // must be answered by the link's own reader.
  Offer("lent", R"("consent_timeout_seconds": 300)");
  ASSERT_TRUE(ui_.WaitShown());
  // Far more pings than the queue has places, with a close-looking text among them: every
  // ping is answered while nobody decides.
  Act(R"([{"do": "pings", "count": 12, "every_seconds": 0.02},)"
      R"( {"do": "text", "text": "{\"t\": \"inconnu\"}"}])");
  std::vector<boost::json::object> answers = gateway_->Wait("assist_ping_answer", 12);
  ASSERT_EQ(answers.size(), 12u);
  EXPECT_EQ(IntMember(answers.back(), "answered"), 12);
  for (const auto& a : answers) EXPECT_TRUE(NoProblems(a)) << boost::json::serialize(a);
  // Shows that the twelve answers came while consent was still open.
  EXPECT_TRUE(gateway_->Records("assist_decision").empty());

  // The link must still be usable after the flood: the acceptance starts the session, and the
  // close that follows reaches it and ends it.
  ui_.Decide(Decision::kAccepted);
  ASSERT_TRUE(WaitReport({StateActive, "Julie Martin"}));
  Act(R"({"do": "close", "reason": "EXPIRED"})");
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports().back(),
            (Report{StateEnded, "Délai dépassé : demandez un nouveau code à votre technicien."}));
}

TEST_F(ClientTest, AnAcceptedSessionStreamsUntilTheControlConnectionIsLost) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  // The slash in the id must not split the path, so it is escaped: the relay sees the segment
  // "s%2F1" and looks up its token under that name.
  Offer("s/1", R"("technician": "Luc Petit")", "s%2F1");
  ASSERT_TRUE(ui_.WaitShown());
  ui_.Decide(Decision::kAccepted);
  ASSERT_TRUE(WaitReport({StateActive, "Luc Petit"}));
  // The stream reached the relay under the escaped id and authenticated with the offer's token.
  ASSERT_TRUE(Eventually([&] { return !RelayEvents("auth", "s%2F1").empty(); }, kAcrossProcesses));
  EXPECT_TRUE(RelayEvents("auth", "s%2F1")[0].at("ok").as_bool());
  auto decision = gateway_->WaitOne("assist_decision");
  ASSERT_TRUE(decision);
  EXPECT_EQ(StrMember(*decision, "decision"), "accepted");
  EXPECT_TRUE(NoProblems(*decision)) << boost::json::serialize(*decision);

  // A second offer is ignored; pings are still answered.
  Offer("s-2");
  // Sent after the second offer on the same connection, so its answer shows that the offer has
  // already been read when the dialogs are counted.
  Act(R"({"do": "ping"})");
  ASSERT_EQ(gateway_->Wait("assist_ping_answer").size(), 1u);
  EXPECT_EQ(ui_.Requests().size(), 1u);

  // Cut in the middle of a session: the run must report the loss, end the stream and close the
  // session.
  Act(R"({"do": "drop"})");
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""},
                                            {StateRequest, "Luc Petit"},
                                            {StateActive, "Luc Petit"},
                                            {StateEnded, std::string(kTextLost)}}));
  // The relay's stream ended and the session was closed (its banner told to go).
  EXPECT_TRUE(
      Eventually([&] { return !RelayEvents("agent_closed", "s%2F1").empty(); }, kAcrossProcesses));
  EXPECT_TRUE(ui_.Last()->quit.IsClosed());
  // Still the first offer's decision alone: the second was not even answered.
  EXPECT_EQ(gateway_->Records("assist_decision").size(), 1u);
}

TEST_F(ClientTest, TheBannersStopEndsTheSessionAsTheUsersEnd) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  Offer("stop");
  ASSERT_TRUE(ui_.WaitShown());
  ui_.Decide(Decision::kAccepted);
  // Waits for the stream to be authenticated, so that the stop reaches a session under way and not
  // one still opening.
  ASSERT_TRUE(Eventually([&] { return !RelayEvents("auth", "stop").empty(); }, kAcrossProcesses));
  (void)ui_.Last()->terminate.TrySend(true);
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports().back(), (Report{StateEnded, "Vous avez mis fin à l'assistance."}));
}

TEST_F(ClientTest, TheEndOfTheContextClosesTheConsentDialog) {
  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  Offer("fermee");
  ASSERT_TRUE(ui_.WaitShown());
  cancel_();
  EXPECT_FALSE(Finished());
  EXPECT_TRUE(ui_.Last()->quit.IsClosed());
  EXPECT_EQ(Reports(), (std::vector<Report>{{StateConnected, ""}, {StateRequest, "Julie Martin"}}));
}

// On a real screen: the session's own consent dialog, answered "Autoriser" with XTest, starts
// the session, whose frames reach the viewer; the technician's close ends it.
TEST_F(ClientTest, OnARealScreenAutoriserStartsTheSessionAndTheViewerSeesIt) {
  // With these sizes the dialog's corner is at 400, 165, as 496 / 3 drops its remainder, and the
  // click lands at 803, 437. A change in the dialog's layout must be carried over to these
  // offsets.
  constexpr int kScreenW = 1280, kScreenH = 800;
  // The consent dialog at 96 DPI: 480 x 304, centred, one third down; "Autoriser" and the
  // countdown bar, painted last.
  constexpr int kDialogX = (kScreenW - 480) / 2, kDialogY = (kScreenH - 304) / 3;
  constexpr int kAllowX = kDialogX + 346 + 57, kAllowY = kDialogY + 252 + 20;
  constexpr std::uint32_t kBarBlue = 0x2563EB, kBarAmber = 0xF59E0B;
  pl::XvfbForTests x({.width = kScreenW, .height = kScreenH, .dpi = 96});
  ASSERT_TRUE(x.Started()) << x.Errors();
  // For code that takes the display from the environment; the old value comes back when the test
  // ends.
  base::ScopedEnv display("DISPLAY", x.Display());
  session::ScreenPeerForTests screen(x.Display());
  ASSERT_TRUE(screen.Started());
  // Known colours fill the screen before the dialog opens. The pointer is sent to the bottom right
  // corner, outside the dialog, which spans 400 to 880 across and 165 to 469 down.
  ASSERT_EQ(screen.Do("paint 0 0 1280 800 1E2A38"), "ok");
  ASSERT_EQ(screen.Do("paint 80 120 320 240 D03A2A"), "ok");
  ASSERT_EQ(screen.Do("warp 1270 790"), "ok");
  pl::X11Backend ui = pl::NewX11Backend(x.Display());
  // Shared by the whole process and not held by the client, so the guard below has to clear it for
  // the tests that follow.
  session::setUIPlatform({ui.user_interface, ui.gdi});
  // Whatever happens, the run and its windows end before the X server does.
  struct EndFirst {
    // Declared after the X server and the backend, so it is destroyed before them, even when an
    // assertion returns early. TearDown would be too late: it runs once the test's locals are
    // gone.
    ClientTest* test;
    ~EndFirst() {
      test->EndRun();
      session::setUIPlatform({});
    }
  } end_first{this};
  pl::CaptureX11 capture = pl::NewCaptureX11(x.Display());
  client_.System.monitors = capture.monitors;
  client_.System.desktop_duplication = capture.desktop_duplication;
  client_.System.screen_copy = capture.screen_copy;
  client_.System.cursors = capture.cursors;
  client_.System.synthetic_input = pl::NewX11SyntheticInput(x.Display());
  client_.Seams = {};

  ASSERT_NO_FATAL_FAILURE(JoinAndRun());
  Offer("ecran", R"("technician": "Luc Petit", "consent_timeout_seconds": 120)");
  auto pixel = [&](int px, int py) {
    std::vector<std::uint32_t> p = x.ReadPixels(x.Screen()->root, px, py, 1, 1);
    // A failed read counts as black, which keeps the wait below going.
    return p.empty() ? 0u : p[0];
  };
  ASSERT_TRUE(Eventually(
      [&] {
        // The click must not go out before the button is there. The bar may be blue or amber,
        // depending on how much of the countdown is left, so both are accepted.
        const std::uint32_t bar = pixel(kDialogX + 25, kDialogY + 198);
        return (bar == kBarBlue || bar == kBarAmber) && pixel(kAllowX - 40, kAllowY) != 0;
      },
      kAcrossProcesses));
  EXPECT_TRUE(gateway_->Records("assist_decision").empty()) << "nothing before the answer";
  xcb_connection_t* c = x.Connection();
  // Moves the pointer to the button, then presses and releases the first mouse button, as a person
  // would. xcb keeps requests in a buffer, so without the flush the click might not leave.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.Screen()->root, kAllowX, kAllowY,
                      0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c);
  ASSERT_TRUE(WaitReport({StateActive, "Luc Petit"}));
  auto decision = gateway_->WaitOne("assist_decision");
  ASSERT_TRUE(decision);
  EXPECT_EQ(StrMember(*decision, "decision"), "accepted");

  const std::filesystem::path journal = dir_->path() / "viewer-ecran.jsonl";
  // Started once the session is active, and connected to the relay, not to the client. A frame in
  // its journal has therefore travelled the whole way from the screen through the stream.
  netpath::PeerProcess viewer(
      "viewer/viewer.py",
      {"--url",
       "wss://127.0.0.1:" + std::to_string(relay_->Port("RELAY")) +
           "/viewer/v1/sessions/ecran/stream",
       "--ca", pl::HostPathForTests(RelayCa()), "--journal", pl::HostPathForTests(journal)},
      {});
  EXPECT_TRUE(Eventually(
      [&] {
        return !session::testing::EventsOf(session::testing::ReadJournal(journal), "frame").empty();
      },
      kAcrossProcesses))
      << ReadText(journal);

  // Ends a live session from the server's side. The exact list below also shows that the
  // acceptance was reported once and no loss was added.
  Act(R"({"do": "close", "reason": "CANCELLED"})");
  EXPECT_FALSE(Finished());
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{StateConnected, ""},
                                 {StateRequest, "Luc Petit"},
                                 {StateActive, "Luc Petit"},
                                 {StateEnded, "Votre technicien a annulé l'assistance."}}));
  // The relay's record can trail the end of Run, as it is written by another process, so it is
  // polled.
  EXPECT_TRUE(
      Eventually([&] { return !RelayEvents("agent_closed", "ecran").empty(); }, kAcrossProcesses));
}

}  // namespace
}  // namespace vls::assist

#endif  // _WIN32
