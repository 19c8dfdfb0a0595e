/*
 * Runs Relay on its own thread against a scripted socket, a fake session and sometimes a fake
 * link, and checks the reason it returns and what it did on the way. The fakes write to one shared
 * journal, so that the order of effects across them can be compared line by line. Time comes from
 * a fake clock that moves only when a test advances it, so a test first waits until the expected
 * timers are armed, then advances. Other waits poll for a visible effect, because the relay's
 * tasks run concurrently with the test.
 */
#include "agent/internal/session/transport/relay.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/session/transport/relay_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;
using testing::FakeLink;
using testing::FakeRelaySession;
using testing::Journal;
using testing::ScriptedRelaySocket;
using Behaviour = ScriptedRelaySocket::Behaviour;

constexpr std::string_view kToken = "jeton-de-flux-7f3a";
// A journal line, not a bare message: the scripted socket records "text " or "binary " before what
// was written. kNotice has the same form, while kMove is a raw message to feed in.
constexpr std::string_view kAuth = R"(text {"type":"auth","token":"jeton-de-flux-7f3a"})";
constexpr std::string_view kNotice = R"(text {"t":"end","reason":"USER_TERMINATED"})";
constexpr std::string_view kMove = R"({"t":"pm","x":100,"y":200})";

// One Relay call on a thread of its own, over the scripted socket and the fake session.
struct Harness {
  Harness() { std::tie(ctx_, cancel_) = base::WithCancel(base::Background()); }
  // Cancels before joining: Relay returns only on an end cause, so a test that stopped early on a
  // failed assertion would otherwise hang here. After Finish the thread is already joined and only
  // the cancel remains.
  ~Harness() {
    cancel_();
    if (runner_.joinable()) runner_.join();
  }

  void Start(Link* link = nullptr) {
    RelayOptions options;
    options.clock = &clock_;
    options.dial = [this](const base::Context& ctx, std::string_view url,
                          const config::CertPool&) -> base::Result<DialedRelaySocket> {
      journal_.Add("dial " + std::string(url));
      if (dialHangs_) {
        base::Error ended = base::Event().Wait(ctx);
        return base::Fail(ended);
      }
      if (dialFails_) return base::Fail(base::New("dial tcp: connexion refusée"));
      return DialedRelaySocket{socket_, subprotocol_};
    };
    // `options` is local to Start, so the thread takes its own copy. The event closes only after
    // `reason_` is written.
    runner_ = std::thread([this, link, options] {
      reason_ = Relay(ctx_, "wss://relais.test/agent/v1/sessions/s1/stream", config::CertPool(),
                      kToken, session_, link, options);
      returned_.Close();
    });
  }

  // Starts and waits until the relay runs its tasks (the keepalive's timer is armed).
  void StartRunning(Link* link = nullptr) {
    Start(link);
    ASSERT_TRUE(Eventually([&] { return !journal_.With("text {\"type\":\"auth\"").empty(); }));
    // The keepalive starts last, so its timer shows that the earlier tasks were started too. With
    // a link the watchdog arms a second timer. Without this wait, a later Advance could pass
    // before the timer it should fire exists.
    ASSERT_TRUE(clock_.WaitForTimers(link ? 2 : 1));
  }

  // Bounds the wait in real time, so that a relay that fails to end is reported after 30 s.
  // `reason_` is read after the join, when the relay's thread can no longer write it.
  std::string Finish() {
    EXPECT_FALSE(returned_.Wait(ctxOf(30s)));
    runner_.join();
    return reason_;
  }

  // A real-time bound for waits of the test itself.
  static base::Context ctxOf(base::Duration limit) {
    static base::Context bg;
    auto [ctx, cancel] = base::WithTimeout(bg, limit);
    (void)cancel;
    return ctx;
  }

  // The frame queue has one place, so a second push waits until the relay has taken the first
  // frame. A push not taken within 10 s fails the test.
  void PushFrame(std::string data, std::uint64_t generation = 0, int level = 1) {
    outFrame frame;
    frame.data.assign(data.begin(), data.end());
    frame.generation = generation;
    frame.level = level;
    frame.cursor = "default";
    ASSERT_FALSE(session_.frameQueue.Send(ctxOf(10s), std::move(frame)));
  }

  // Waits until the reader has handled everything fed before: a service request goes last.
  void Drain() {
    // The count is taken before the feed, so only this request can satisfy the wait. The reader
    // handles messages in order, which makes its arrival prove the earlier ones done; input
    // waiting in the link's own queue is not covered.
    int before = session_.requests;
    socket_->Feed(false, R"({"t":"clipget"})");
    ASSERT_TRUE(Eventually([&] { return session_.requests > before; }));
  }

  // Declared before the socket, the session and the link, which take it in their constructors.
  Journal journal_;
  base::FakeClock clock_{base::Time::Unix(1'800'000'000)};
  std::shared_ptr<ScriptedRelaySocket> socket_ = std::make_shared<ScriptedRelaySocket>(journal_);
  FakeRelaySession session_{journal_};
  FakeLink link_{journal_};  // outlives the relay, which ~Harness joins
  std::string subprotocol_{kRelaySubprotocol};
  bool dialHangs_ = false;
  bool dialFails_ = false;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::string reason_;
  base::Event returned_;
  std::thread runner_;
};

class RelayTest : public ::testing::Test, public Harness {};

// The journal holds exactly the dial and the authentication record: with nothing queued, the
// running tasks write nothing by themselves.
TEST_F(RelayTest, AuthenticatesFirstThenRunsUntilTheCallerEnds) {
  StartRunning();
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"dial wss://relais.test/agent/v1/sessions/s1/stream",
                                      std::string(kAuth)}));
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED");
  EXPECT_TRUE(socket_->Aborted());
  EXPECT_TRUE(journal_.With("text {\"t\":\"end\"").empty()) << "no notice without the user";
}

TEST_F(RelayTest, ASocketWithoutSubprotocolIsAccepted) {
  subprotocol_ = "";
  StartRunning();
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED");
}

// Each case builds its own journal, clock, socket and session and calls Relay directly, since
// StartRunning would wait for a running state that these cases never reach. Two of them need the
// clock to move; the other three fail at once.
TEST_F(RelayTest, EveryOpeningFailureIsAConnectTimeout) {
  struct Case {
    std::string name;
    bool hangDial = false;
    bool failDial = false;
    std::string subprotocol{kRelaySubprotocol};
    Behaviour auth = Behaviour::kSucceed;
  };
  for (const Case& c : std::vector<Case>{
           {.name = "dial refused", .failDial = true},
           {.name = "dial beyond 40 s", .hangDial = true},
           {.name = "another sub-protocol", .subprotocol = "vls.agent.v1"},
           {.name = "record refused", .auth = Behaviour::kFail},
           {.name = "record not taken within 10 s", .auth = Behaviour::kHang},
       }) {
    SCOPED_TRACE(c.name);
    Journal journal;
    base::FakeClock clock{base::Time::Unix(1'800'000'000)};
    auto socket = std::make_shared<ScriptedRelaySocket>(journal);
    socket->text = c.auth;
    FakeRelaySession session{journal};
    RelayOptions options;
    options.clock = &clock;
    options.dial = [&](const base::Context& ctx, std::string_view,
                       const config::CertPool&) -> base::Result<DialedRelaySocket> {
      // Nobody closes this event, so the dial ends only when the relay's own opening limit ends
      // `ctx`.
      if (c.hangDial) return base::Fail(base::Event().Wait(ctx));
      if (c.failDial) return base::Fail(base::New("dial tcp: connexion refusée"));
      return DialedRelaySocket{socket, c.subprotocol};
    };
    std::string reason;
    std::thread relay([&] {
      reason = Relay(base::Background(), "wss://relais.test/s", config::CertPool(), kToken, session,
                     nullptr, options);
    });
    // The hang entry shows that the write of the record is pending, so the timer awaited next is
    // the one that bounds it.
    if (c.auth == Behaviour::kHang) {
      ASSERT_TRUE(Eventually([&] { return !journal.With("hang").empty(); }));
    }
    if (c.hangDial || c.auth == Behaviour::kHang) {
      ASSERT_TRUE(clock.WaitForTimers(1));
      clock.Advance(c.hangDial ? kRelayOpenTimeout : kRelayAuthTimeout);
    }
    relay.join();
    EXPECT_EQ(reason, "CONNECT_TIMEOUT");
    // Only the last three cases get as far as having a socket: it must be aborted there, and stay
    // untouched when the dial itself failed.
    EXPECT_EQ(socket->Aborted(), !c.failDial && !c.hangDial) << "closed at once";
    EXPECT_EQ(clock.PendingTimers(), 0u) << "no task started";
  }
}

// Every case gets a fresh harness, brought to the running state before its cause is applied. The
// causes that change the socket's behaviour rely on this: the authentication record is a text too,
// and must be out before texts begin to fail.
TEST_F(RelayTest, EachEndCauseGivesItsReason) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> cause;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"the caller's context", [](Harness& t) { t.cancel_(); }, "EXPIRED"},
           {"a reboot", [](Harness& t) { t.session_.rebootSignal.Close(); }, "DEVICE_REBOOT"},
           {"the stop button", [](Harness& t) { (void)t.session_.terminateSignal.TrySend(true); },
            "USER_TERMINATED"},
           {"a broken read", [](Harness& t) { t.socket_->Break(); }, "VIEWER_DISCONNECTED"},
           {"a failed frame",
            [](Harness& t) {
              t.socket_->binary = Behaviour::kFail;
              t.PushFrame("image");
            },
            "VIEWER_DISCONNECTED"},
           {"a failed mark",
            [](Harness& t) {
              // Binary writes still succeed, so the frame itself goes out and the failure comes
              // from the mark that follows it.
              t.socket_->text = Behaviour::kFail;
              t.PushFrame("image");
            },
            "VIEWER_DISCONNECTED"},
           {"a frame not taken within 60 s",
            [](Harness& t) {
              t.socket_->binary = Behaviour::kHang;
              t.PushFrame("image");
              ASSERT_TRUE(Eventually([&] { return !t.journal_.With("hang").empty(); }));
              // One timer is the keepalive's and the second is the limit on the hanging write.
              // Advancing with only the first armed would start the 60 s after the jump, and the
              // write would never time out.
              ASSERT_TRUE(t.clock_.WaitForTimers(2));
              t.clock_.Advance(kRelayBinaryWriteTimeout);
            },
            "VIEWER_DISCONNECTED"},
           {"a failed service message",
            [](Harness& t) {
              t.socket_->text = Behaviour::kFail;
              (void)t.session_.outQueue.TrySend(OutMsg{false, R"({"t":"st"})"});
            },
            "VIEWER_DISCONNECTED"},
           {"a failed ping",
            [](Harness& t) {
              t.socket_->pings = Behaviour::kFail;
              t.clock_.Advance(kRelayPingPeriod);
            },
            "VIEWER_DISCONNECTED"},
           {"a ping unanswered for 15 s",
            [](Harness& t) {
              t.socket_->pings = Behaviour::kHang;
              t.clock_.Advance(kRelayPingPeriod);
              ASSERT_TRUE(Eventually([&] { return !t.journal_.With("hang").empty(); }));
              // The advance above used up the keepalive's period, so the one timer left to wait
              // for is the 15 s limit on the pong.
              ASSERT_TRUE(t.clock_.WaitForTimers(1));
              t.clock_.Advance(kRelayPingTimeout);
            },
            "VIEWER_DISCONNECTED"},
       }) {
    SCOPED_TRACE(c.name);
    Harness t;
    t.StartRunning();
    c.cause(t);
    EXPECT_EQ(t.Finish(), c.reason);
    EXPECT_TRUE(t.socket_->Aborted());
    bool notice = !t.journal_.With(std::string(kNotice)).empty();
    // Checked in both directions: the stop button must produce the notice, and the other causes
    // must not.
    EXPECT_EQ(notice, c.reason == "USER_TERMINATED");
  }
}

// The button is pressed first, so its token is already there when the read breaks and the context
// ends. In the other order the relay could see a lone failure and rightly return that reason. With
// the caller's context cancelled, the test also shows that the notice does not depend on it.
TEST_F(RelayTest, TheStopButtonWinsOverAFailureAtTheSameMoment) {
  StartRunning();
  (void)session_.terminateSignal.TrySend(true);
  socket_->Break();
  cancel_();
  EXPECT_EQ(Finish(), "USER_TERMINATED");
  std::vector<std::string> lines = journal_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "endInput") << "input ends before the notice";
  EXPECT_EQ(lines.back(), kNotice) << "the notice is written although the relay stopped";
  EXPECT_EQ(kRelayEndNotice.size(), 38u);
}

// With the session at generation 3, the frame stamped 2 is dropped before it reaches flow control,
// so frameSent is called once, with level 4, cursor "default" and generation 3. The mark must
// directly follow its frame in the journal, with no other write between them.
TEST_F(RelayTest, FramesGoWithTheirMarksAndStaleOnesAreDropped) {
  session_.generation = 3;
  StartRunning();
  PushFrame("ancienne", 2);
  PushFrame("nouvelle", 3, 4);
  ASSERT_TRUE(Eventually([&] { return journal_.With("text {\"t\":\"mark\"").size() == 1; }));
  cancel_();
  (void)Finish();
  EXPECT_EQ(journal_.With("frameSent"), std::vector<std::string>{"frameSent 1 4 default 3"});
  std::vector<std::string> sent = journal_.With("binary");
  EXPECT_EQ(sent, std::vector<std::string>{"binary nouvelle"});
  std::vector<std::string> lines = journal_.Lines();
  auto frame = std::find(lines.begin(), lines.end(), "binary nouvelle");
  ASSERT_NE(frame, lines.end());
  EXPECT_EQ(*(frame + 1), R"(text {"t":"mark","n":1})") << "the mark right after its frame";
}

TEST_F(RelayTest, ServiceMessagesGoOutAsTheySay) {
  StartRunning();
  (void)session_.outQueue.TrySend(OutMsg{false, R"({"t":"st","state":"ok"})"});
  (void)session_.outQueue.TrySend(OutMsg{true, "morceau"});
  // Both messages come from one queue and the binary one was put in last, so once it is written
  // the text has gone out as well.
  ASSERT_TRUE(Eventually([&] { return !journal_.With("binary morceau").empty(); }));
  EXPECT_EQ(journal_.With(R"(text {"t":"st")"),
            std::vector<std::string>{R"(text {"t":"st","state":"ok"})"});
}

TEST_F(RelayTest, TheReaderDispatchesEachMessageAndDropsWhatItCannotRead) {
  FakeLink& link = link_;
  link.direct = false;
  StartRunning(&link);
  std::string id = "123e4567-e89b-12d3-a456-426614174000";
  // A marker byte, a 36-character id and 7 bytes of content: the session is expected to receive
  // the id and a length of 7. The "court" message below has only 5 bytes after its marker, too few
  // for an id, and is dropped.
  std::string chunk = std::string(1, '\x02') + id + "contenu";
  socket_->Feed(true, chunk);
  socket_->Feed(true, std::string(1, '\x02') + "court");  // not a chunk
  socket_->Feed(false, std::string(kMove));
  socket_->Feed(false, R"({"t":"pm","x":-5})");  // undecodable input: a signal, for the link
  socket_->Feed(false, R"({"t":"rtc","kind":"offer","sdp":"v=0"})");
  socket_->Feed(false, "pas du json");
  Drain();
  // Set between two drains, so that the first chunk is surely handled before input ends and the
  // second surely after. The expected list therefore has one chunk line but two clipget lines, one
  // for each drain.
  session_.ended = true;
  socket_->Feed(true, chunk);  // after the end of input
  Drain();
  std::vector<std::string> expected{
      "chunk " + id + " 7",
      "input pm relay",
      R"(link signal {"t":"pm","x":-5})",
      R"(link signal {"t":"rtc","kind":"offer","sdp":"v=0"})",
      "link signal pas du json",
      "service clipget",
      "service clipget",
  };
  std::vector<std::string> got;
  for (const std::string& line : journal_.Lines()) {
    if (line.starts_with("chunk") || line.starts_with("input") || line.starts_with("link") ||
        line.starts_with("service")) {
      got.push_back(line);
    }
  }
  EXPECT_EQ(got, expected);
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED") << "nothing it dropped ended the session";
}

// The offer has nowhere to go without a link. The move after it still counts as one input, which
// shows that the reader carried on.
TEST_F(RelayTest, WithoutALinkUnknownTextsAreDropped) {
  StartRunning();
  socket_->Feed(false, R"({"t":"rtc","kind":"offer","sdp":"v=0"})");
  socket_->Feed(false, std::string(kMove));
  Drain();
  EXPECT_EQ(session_.inputs, 1);
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED");
}

// The limit of 400 inputs a second is shared by both paths: 200 from the relay and 200 from the
// link fill it together, and one more from either side is dropped. The clock stands still
// meanwhile, so they all fall in one window.
TEST_F(RelayTest, Input401InOneSecondIsDroppedUntilTheWindowEnds) {
  FakeLink& link = link_;
  StartRunning(&link);
  for (int i = 0; i < 200; ++i) socket_->Feed(false, std::string(kMove));
  for (int i = 0; i < 200; ++i) (void)link.inputQueue.TrySend(FakeLink::Bytes(kMove));
  ASSERT_TRUE(Eventually([&] { return session_.inputs == 400; }));
  socket_->Feed(false, std::string(kMove));
  (void)link.inputQueue.TrySend(FakeLink::Bytes(kMove));
  Drain();
  ASSERT_TRUE(Eventually([&] { return link.inputQueue.Size() == 0; }));
  EXPECT_EQ(session_.inputs, 400) << "the 401st and 402nd are dropped";
  EXPECT_EQ(session_.linkInputs, 200);

  // At 999 ms the window is still full and the move is lost; one millisecond later, at 1,000 ms, a
  // new window opens and the next move brings the total to 401.
  clock_.Advance(999ms);
  socket_->Feed(false, std::string(kMove));
  Drain();
  EXPECT_EQ(session_.inputs, 400) << "the window is not over yet";
  clock_.Advance(1ms);
  socket_->Feed(false, std::string(kMove));
  Drain();
  EXPECT_EQ(session_.inputs, 401) << "a new window";
}

// Three frames take three routes. The first goes over the link with its mark. The second is
// refused by the link and falls back to the relay, with no demotion, as a single refusal does not
// mean that the link is behind. The third finds the flow controller overdue, so the link is
// demoted before the frame is sent over the relay.
TEST_F(RelayTest, ADirectLinkCarriesFramesUntilItFallsBehind) {
  FakeLink& link = link_;
  StartRunning(&link);
  PushFrame("directe");
  ASSERT_TRUE(Eventually([&] { return !journal_.With("link mark").empty(); }));
  EXPECT_EQ(journal_.With("link mark"),
            std::vector<std::string>{R"(link mark {"t":"mark","n":1})"});
  EXPECT_TRUE(journal_.With("binary").empty());

  link.accept = false;  // the link refuses this one: it goes over the relay
  PushFrame("refusee");
  ASSERT_TRUE(Eventually([&] { return !journal_.With("binary refusee").empty(); }));
  EXPECT_EQ(link.demotes, 0);

  link.accept = true;
  session_.late = true;  // 400 ms overdue: the relay takes the frames back at once
  PushFrame("en retard");
  ASSERT_TRUE(Eventually([&] { return !journal_.With("binary en retard").empty(); }));
  EXPECT_GE(link.demotes, 1);
  EXPECT_EQ(journal_.With("setDirect"), std::vector<std::string>{"setDirect false"})
      << "the session hears of the demotion without waiting for the link's announcement";
  std::vector<std::string> lines = journal_.Lines();
  // The session must switch paths first, because setDirect resets flow control and would otherwise
  // wipe the record of a frame just sent.
  EXPECT_LT(std::find(lines.begin(), lines.end(), "setDirect false"),
            std::find(lines.begin(), lines.end(), "binary en retard"));
}

TEST_F(RelayTest, TheWatchdogDemotesAStalledDirectLink) {
  FakeLink& link = link_;
  StartRunning(&link);
  clock_.Advance(kRelayWatchdogPeriod);
  // Two armed timers again mean that the watchdog has finished its check and begun its next
  // period; only then does a count of zero demotions prove anything.
  ASSERT_TRUE(clock_.WaitForTimers(2));
  EXPECT_EQ(link.demotes, 0) << "not overdue";
  session_.late = true;
  clock_.Advance(kRelayWatchdogPeriod);
  ASSERT_TRUE(Eventually([&] { return link.demotes == 1; }));
  ASSERT_TRUE(Eventually([&] { return !journal_.With("setDirect").empty(); }));
  // The session is still overdue in this third period, so only the link's state, no longer direct,
  // keeps the watchdog from demoting it again.
  clock_.Advance(kRelayWatchdogPeriod);
  ASSERT_TRUE(clock_.WaitForTimers(2));
  EXPECT_EQ(journal_.With("setDirect"), std::vector<std::string>{"setDirect false"}) << "once";
  EXPECT_EQ(link.demotes, 1) << "a link no longer direct is left alone";
}

TEST_F(RelayTest, PathAnnouncementsSwitchTheSessionExceptADirectOneFromANonDirectLink) {
  FakeLink& link = link_;
  link.direct = false;
  StartRunning(&link);
  const std::string direct = R"({"t":"rtc","kind":"path","path":"DIRECT"})";
  const std::string relay = R"({"t":"rtc","kind":"path","path":"RELAY"})";
  const std::string answer = R"({"t":"rtc","kind":"answer","sdp":"v=0 x"})";
  (void)link.outboundQueue.TrySend(FakeLink::Bytes(direct));  // dropped entirely
  (void)link.outboundQueue.TrySend(FakeLink::Bytes(answer));
  (void)link.outboundQueue.TrySend(FakeLink::Bytes("illisible"));  // forwarded as it is
  // Waits until the first three messages are handled before the link turns direct; otherwise the
  // first announcement could be read late and accepted.
  ASSERT_TRUE(Eventually([&] { return !journal_.With("text illisible").empty(); }));
  link.direct = true;
  (void)link.outboundQueue.TrySend(FakeLink::Bytes(direct));
  (void)link.outboundQueue.TrySend(FakeLink::Bytes(relay));
  ASSERT_TRUE(Eventually([&] { return !journal_.With("text " + relay).empty(); }));
  std::vector<std::string> got;
  for (const std::string& line : journal_.Lines()) {
    if (line.starts_with("setDirect") || line.starts_with("text {\"t\":\"rtc\"") ||
        line == "text illisible") {
      got.push_back(line);
    }
  }
  // The first DIRECT announcement leaves no trace, neither a switch nor a text to the viewer. For
  // the two accepted ones the session switches before the viewer is told.
  EXPECT_EQ(got, (std::vector<std::string>{"text " + answer, "text illisible", "setDirect true",
                                           "text " + direct, "setDirect false", "text " + relay}));
}

// The move queued on the closed link is never applied, while the one fed to the socket is: losing
// the link stops its pump and leaves the relay's own input working.
TEST_F(RelayTest, TheLinkPumpStopsWithTheLink) {
  FakeLink& link = link_;
  StartRunning(&link);
  link.Close();
  (void)link.inputQueue.TrySend(FakeLink::Bytes(kMove));
  socket_->Feed(false, std::string(kMove));
  Drain();
  EXPECT_EQ(session_.linkInputs, 0);
  EXPECT_EQ(session_.inputs, 1);
  cancel_();
  EXPECT_EQ(Finish(), "EXPIRED") << "a closed link ends nothing";
}

// Finish has joined the relay's thread, so what is queued from here on has no taker: the journal
// stays as long as it was and the frame remains in its queue.
TEST_F(RelayTest, AfterTheEndNothingMoreIsWrittenOrApplied) {
  StartRunning();
  session_.rebootSignal.Close();
  EXPECT_EQ(Finish(), "DEVICE_REBOOT");
  size_t lines = journal_.Lines().size();
  outFrame late;
  late.data = {1, 2, 3};
  (void)session_.frameQueue.TrySend(std::move(late));
  (void)session_.outQueue.TrySend(OutMsg{false, "{}"});
  EXPECT_EQ(journal_.Lines().size(), lines);
  EXPECT_EQ(session_.frameQueue.Size(), 1u) << "the relay no longer takes frames";
}

}  // namespace
}  // namespace vls::session
