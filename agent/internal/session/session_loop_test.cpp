// The session and its capture loop on an injected clock with a scripted capturer: cadence and
// slow-down, screen states, statistics, probes, input and the session's end.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "agent/internal/session/session.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session {
namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;
using testing::DecidedUI;
using testing::RecordingInjector;
using testing::ScriptedCapturer;
using testing::TakeOut;

// Drives a real Session without real time, screen or window. The fixture starts one on a fake
// clock with a scripted capturer, a recording input sink and a window that has already decided,
// then moves the clock by one loop period at a time. The capture loop still runs on its own
// thread, so Step waits for the step counter before a test reads results from the frame queue, the
// outgoing queue or the sink's record. Bounds, refusals and the statistics text are tested without
// the fixture.
const Frame kTiles{1, 0, 0, 0, 0};

// A screen that never changes: a forced capture gives a complete frame, any other gives an empty
// optional, which the loop counts as an idle step.
base::Result<std::optional<Frame>> Still(int, bool forced) {
  if (forced) return std::optional<Frame>(kTiles);
  return std::optional<Frame>();
}

class SessionLoop : public ::testing::Test {
 protected:
  // Starts a session on the fake clock; `script` answers the captures.
  void StartWith(StartParams params, ScriptedCapturer::Script script = Still,
                 std::function<std::unique_ptr<DesktopRoutines>(Session&)> desktop = {}) {
    SessionSeams seams;
    seams.startUI = ui_.starter();
    seams.newCapturer = [this, script](int) {
      auto c = std::make_unique<ScriptedCapturer>(script);
      // The session owns the capturer; this plain pointer, like inj_ below, is good only as long
      // as that session lives.
      cap_ = c.get();
      return c;
    };
    seams.newInjector = [this](LoopCapturer&) {
      auto i = std::make_unique<RecordingInjector>();
      inj_ = i.get();
      return i;
    };
    seams.newDesktop = std::move(desktop);
    seams.clock = &clock_;
    auto [s, decision] = Start(params, system_, std::move(seams));
    ASSERT_EQ(decision, Decision::kAccepted);
    s_ = s;
    // The loop publishes its period from its own thread. Until it has, Step would read 0 and move
    // the clock by nothing.
    ASSERT_TRUE(Eventually([&] { return s_->loopPeriod.load() != 0; }));
  }

  // Moves the clock by the loop's current period and waits for step `n` to have run.
  void Step(std::uint64_t n) {
    // The period is read anew at each step, so one call stays one tick when the loop slows from 33
    // ms to 100 ms.
    clock_.Advance(std::chrono::nanoseconds(s_->loopPeriod.load()));
    ASSERT_TRUE(Eventually([&] { return s_->loopSteps.load() >= n; })) << "step " << n;
  }

  std::optional<outFrame> TakeFrame() { return s_->frames.TryReceive(); }

  base::FakeClock clock_{base::Time::Unix(1714996800)};
  platform::System system_;
  DecidedUI ui_;
  ScriptedCapturer* cap_ = nullptr;
  RecordingInjector* inj_ = nullptr;
  // Declared last and so destroyed first: the session uses clock_ and system_, which must outlive
  // it.
  std::shared_ptr<Session> s_;
};

StartParams Control(int fps) {
  StartParams p;
  p.Control = true;
  p.FPS = fps;
  p.Caps = {"CONTROL_INPUT"};
  return p;
}

protocol::InputMessage Move(std::int64_t probe = 0) {
  protocol::InputMessage m;
  m.t = "pm";
  m.x = 100;
  m.y = 100;
  m.p = probe;
  return m;
}

// A value out of range gets the default, not the nearest bound: 31 gives 10 FPS, not 30, and 96
// gives quality 65, not 95. Zero and negative values do the same.
TEST(SessionBounds, FpsAndQuality) {
  struct Case {
    int in, fps, quality;
  } cases[] = {{0, 10, 65},  {31, 10, 31}, {-5, 10, 65}, {30, 30, 30},
               {95, 10, 95}, {96, 10, 65}, {1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(boundFPS(c.in), c.fps) << c.in;
    EXPECT_EQ(boundQuality(c.in), c.quality) << c.in;
  }
}

TEST(SessionStart, RefusalsCreateNothingAndStopTheWindow) {
  for (Decision d : {Decision::kRefused, Decision::kTimedOut, Decision::kFailed}) {
    DecidedUI ui{d};
    bool made = false;
    SessionSeams seams;
    seams.startUI = ui.starter();
    seams.newCapturer = [&](int) -> std::unique_ptr<LoopCapturer> {
      made = true;
      return nullptr;
    };
    platform::System system;
    auto [s, decision] = Start(StartParams{}, system, std::move(seams));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(decision, d);
    EXPECT_TRUE(ui.handle->quit.IsClosed());
    EXPECT_FALSE(made);
  }
}

TEST_F(SessionLoop, FirstFrameIsComplete) {
  StartWith(Control(30));
  Step(1);
  ASSERT_EQ(cap_->Forced(), std::vector<bool>{true});
  std::optional<outFrame> f = TakeFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, kTiles);
  EXPECT_EQ(f->level, 1);
}

TEST_F(SessionLoop, TwentyIdleStepsSlowDownUntilInput) {
  StartWith(Control(30));
  // Integer division, 33,333,333 ns, to match the period the loop publishes.
  const std::int64_t full = 1'000'000'000 / 30;
  Step(1);  // the key frame
  for (std::uint64_t n = 2; n <= 20; ++n) {
    Step(n);
    EXPECT_EQ(s_->loopPeriod.load(), full) << n;
  }
  // Step 1 brought a frame and does not count as idle, so steps 2 to 21 make up the twenty of
  // kIdleSteps.
  Step(21);  // the twentieth idle step
  EXPECT_EQ(s_->loopPeriod.load(), kSlowPeriod.count());
  Step(22);
  EXPECT_EQ(s_->loopPeriod.load(), kSlowPeriod.count());

  s_->inputFrom(Move(), nullptr, false);
  // The clock stands still here: the input itself wakes the loop and restores the full rate,
  // without waiting for the slow tick.
  ASSERT_TRUE(Eventually([&] { return s_->loopPeriod.load() == full; }));
  Step(23);
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"pm"});
}

TEST_F(SessionLoop, FailuresBeyondTwoSecondsAnnounceCaptureThenOkWithKeyFrame) {
  // Ten steps a second: steps 1-5 succeed, 6-31 fail (2.5 s), then the screen is still.
  StartWith(Control(10), [](int call, bool forced) -> base::Result<std::optional<Frame>> {
    // At 100 ms a step the failures run from 0.6 s to 3.1 s, a run of 2.5 s, which is beyond the 2
    // s of kFailureRun.
    if (call >= 6 && call <= 31) return base::Fail(base::New("capture impossible"));
    return Still(call, forced);
  });
  std::vector<std::string> states;
  auto collect = [&] {
    for (const protocol::ServiceMessage& m : TakeOut(*s_, "st")) states.push_back(m.state);
  };
  for (std::uint64_t n = 1; n <= 42; ++n) {
    Step(n);
    (void)TakeFrame();
    collect();
    if (n == 31) {
      // The message may be queued a little after the step was counted, so the test keeps
      // collecting until it shows up.
      ASSERT_TRUE(Eventually([&] {
        collect();
        return !states.empty();
      }));
      EXPECT_EQ(states, std::vector<std::string>{"capture"});
    }
  }
  ASSERT_TRUE(Eventually([&] {
    collect();
    return states.size() >= 2;
  }));
  EXPECT_EQ(states, (std::vector<std::string>{"capture", "ok"}));
  const std::vector<bool> forced = cap_->Forced();
  ASSERT_EQ(forced.size(), 42u);
  EXPECT_TRUE(forced[0]);
  // Captures work again from step 32, yet none is forced up to step 41: the complete frame waits
  // for the state to return to ok, not for the first capture that succeeds.
  for (int i = 1; i < 41; ++i) EXPECT_FALSE(forced[i]) << i;
  EXPECT_TRUE(forced[41]) << "the step after the return to ok captures a complete frame";
}

TEST_F(SessionLoop, StatisticsEveryTenSeconds) {
  StartWith(Control(10));
  std::vector<std::string> raw;
  for (int round = 1; round <= 2; ++round) {
    clock_.Advance(kStatsEvery);
    // Each message is awaited before the clock moves on, so that the second interval cannot run
    // into the first.
    ASSERT_TRUE(Eventually([&] {
      (void)TakeOut(*s_, "ast", &raw);
      return raw.size() >= static_cast<size_t>(round);
    }));
  }
  // The whole text has to match, so vc and kb must be absent. The capture time and bl stay open,
  // and fps is 30 although the session was started with 10.
  EXPECT_EQ(raw.size(), 2u);
  const std::regex keys(
      R"(\{"t":"ast","cap":"gdi","cm":[0-9.]+,"fps":30,"lv":1,"fr":0,"bl":[0-9]+,"lo":0,"ps":0,"gf":0\})");
  for (const std::string& r : raw) EXPECT_TRUE(std::regex_match(r, keys)) << r;
}

// Capture time is cut to whole microseconds, not rounded: 1,234,567 ns gives 1.234 ms, 20,001,999
// ns gives 20.001 and 999 ns gives 0. In the last case kb is set but vc is empty, and both are
// left out.
TEST(SessionStats, Json) {
  struct Case {
    AgentStats in;
    std::string want;
  } cases[] = {
      {{.cap = "gdi",
        .cm = 1234567ns,
        .fps = 30,
        .lv = 1,
        .fr = 5,
        .bl = 2,
        .lo = 1,
        .ps = 3,
        .gf = 4},
       R"({"t":"ast","cap":"gdi","cm":1.234,"fps":30,"lv":1,"fr":5,"bl":2,"lo":1,"ps":3,"gf":4})"},
      {{.cap = "dxgi", .cm = 999ns, .fps = 60, .lv = 0, .vc = "h264", .kb = 2500},
       R"({"t":"ast","cap":"dxgi","cm":0,"fps":60,"lv":0,"fr":0,"bl":0,"lo":0,"ps":0,"gf":0,"vc":"h264","kb":2500})"},
      {{.cap = "gdi", .cm = 20001999ns, .fps = 10, .lv = 4, .kb = 2500},
       R"({"t":"ast","cap":"gdi","cm":20.001,"fps":10,"lv":4,"fr":0,"bl":0,"lo":0,"ps":0,"gf":0})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> json = statsJson(c.in);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, c.want);
  }
}

TEST_F(SessionLoop, ProbeOnStillScreenGivesEmptyFrameWithItsMark) {
  StartWith(Control(30));
  Step(1);
  ASSERT_TRUE(TakeFrame());
  s_->inputFrom(Move(7), nullptr, false);
  Step(2);
  std::optional<outFrame> f = TakeFrame();
  ASSERT_TRUE(f);
  // The capture found no change, so the frame is the one the capturer's Empty() returns, sent only
  // to carry the probe back.
  EXPECT_EQ(f->data, (Frame{1, 0, 0}));
  EXPECT_EQ(f->probe, 7);
  std::string mark = s_->frameSent(f->data, f->level, f->cursor, f->probe, f->generation);
  base::Result<protocol::FrameMark> m = protocol::ParseFrameMark(mark);
  ASSERT_TRUE(m) << mark;
  EXPECT_EQ(m->p, 7);
  EXPECT_EQ(m->e, 0);
  Step(3);
  EXPECT_FALSE(TakeFrame()) << "the probe went with the frame";
}

TEST_F(SessionLoop, ProbeDroppedWhenTheDesktopSwitchesDuringTheCapture) {
  std::atomic<Session*> session{nullptr};
  StartWith(Control(30), [&](int call, bool forced) -> base::Result<std::optional<Frame>> {
    if (call == 2) {
      // Plays a desktop switch in the middle of the second capture, after the step has begun and
      // before its frame is there.
      session.load()->desktopGeneration.fetch_add(1);
      return std::optional<Frame>(kTiles);
    }
    return Still(call, forced);
  });
  // The loop is already running, but capture 2 cannot come before the clock moves below, so the
  // script never finds a null pointer.
  session = s_.get();
  Step(1);
  ASSERT_TRUE(TakeFrame());
  s_->inputFrom(Move(7), nullptr, false);
  Step(2);
  std::optional<outFrame> f = TakeFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->probe, 0);
  // The frame keeps the generation from before the switch, 0, although the session's is now 1. The
  // probe is left off rather than tied to a picture of the old desktop.
  EXPECT_EQ(f->generation, 0u);
}

TEST_F(SessionLoop, MarkCarriesTheGeneration) {
  StartWith(Control(30));
  std::string mark = s_->frameSent(kTiles, 1, "text", 0, 3);
  base::Result<protocol::FrameMark> m = protocol::ParseFrameMark(mark);
  ASSERT_TRUE(m) << mark;
  EXPECT_EQ(m->e, 3);
  EXPECT_EQ(m->c, "text");
}

TEST_F(SessionLoop, CursorChangeSendsAnEmptyFrameButNotToNoName) {
  StartWith(Control(30));
  cap_->SetCursor("default");
  Step(1);
  ASSERT_TRUE(TakeFrame());
  cap_->SetCursor("text");
  // The script reports an unchanged screen for this step, so the frame comes from the new cursor
  // name alone.
  Step(2);
  std::optional<outFrame> f = TakeFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->cursor, "text");
  cap_->SetCursor("");
  Step(3);
  EXPECT_FALSE(TakeFrame());
}

TEST_F(SessionLoop, KeysPlayTheCombinationInOrder) {
  struct Case {
    bool control;
    std::vector<std::string> caps;
    std::vector<std::string> want;
  } cases[] = {
      {true,
       {"CONTROL_INPUT"},
       {"kd ControlLeft", "kd ShiftLeft", "kd Escape", "ku Escape", "ku ShiftLeft",
        "ku ControlLeft"}},
      {true, {}, {}},
      {false, {"CONTROL_INPUT"}, {}},
  };
  for (const Case& c : cases) {
    StartParams p = Control(30);
    p.Control = c.control;
    p.Caps = c.caps;
    StartWith(p);
    protocol::ServiceMessage keys;
    keys.t = "keys";
    keys.combo = "ctrl+shift+esc";
    s_->Service(keys);
    // Read before Close, which would add its own "releaseAll" to the record. Keys go down in the
    // combination's order and come up in reverse.
    EXPECT_EQ(inj_->Applied(), c.want);
    s_->Close();
  }
}

TEST_F(SessionLoop, SasWithoutSecureModuleIsBlockedAndNeverWaits) {
  StartWith(Control(30));
  // Fills the outgoing queue to its capacity. Service then runs on this very thread, so a wait for
  // room would hang the test.
  while (s_->svc->Out().TrySend(OutMsg{false, "{}"})) {
  }
  protocol::ServiceMessage sas;
  sas.t = "sas";
  s_->Service(sas);  // the queue is full: dropped, never waited for
  while (s_->svc->Out().TryReceive()) {
  }
  s_->Service(sas);
  std::vector<protocol::ServiceMessage> got = TakeOut(*s_, "sas");
  // Exactly one answer: the first request's was dropped for good, not kept for later.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].state, "blocked");
  EXPECT_EQ(got[0].err, "Le module de bureau sécurisé est indisponible.");
}

// A link whose direct path the test switches.
class TestLink final : public Link {
 public:
  void Close() override {}
  // Clears the direct flag as well, so the session sees the path gone within the same inputFrom
  // call.
  void Demote() override {
    demoted = true;
    direct = false;
  }
  bool Direct() const override { return direct; }
  const base::Event& Done() const override { return done_; }
  base::Queue<LinkBytes>& Inputs() override { return q_; }
  base::Queue<LinkBytes>& Outbound() override { return q_; }
  bool SendFrame(std::span<const std::uint8_t>) override { return false; }
  void SendMark(std::span<const std::uint8_t>) override {}
  void Signal(std::span<const std::uint8_t>) override {}

  std::atomic<bool> direct{true};
  std::atomic<bool> demoted{false};

 private:
  base::Event done_;
  base::Queue<LinkBytes> q_{1};
};

TEST_F(SessionLoop, DirectInputAfterFallBackIsIgnoredAndRelayInputReleasesFirst) {
  StartWith(Control(30));
  TestLink link;
  // Input over the live direct path marks the session as driven directly; that mark is what makes
  // the later relay message release first.
  s_->inputFrom(Move(), &link, true);
  link.direct = false;
  s_->inputFrom(Move(), &link, true);  // late, over a path that is gone
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"pm"});
  s_->inputFrom(Move(), &link, false);
  EXPECT_EQ(inj_->Applied(), (std::vector<std::string>{"pm", "releaseAll", "pm"}));

  protocol::InputMessage rel;
  rel.t = "rel";
  link.direct = true;
  // A release that arrives over the relay while the link is still direct means the viewer has
  // fallen back, so the session has to demote the link.
  s_->inputFrom(rel, &link, false);
  EXPECT_TRUE(link.demoted);
}

TEST_F(SessionLoop, ViewOnlyAckKeepsTheLocalCursorOff) {
  StartParams p;
  p.FPS = 30;
  StartWith(p);
  protocol::InputMessage ack;
  ack.t = "ack";
  ack.n = 1;
  ack.lc = true;
  // The ack itself is handled without control, but its request for a local cursor is not granted.
  s_->inputFrom(ack, nullptr, false);
  EXPECT_FALSE(cap_->LocalCursor());
  EXPECT_FALSE(s_->localCursor.load());
  s_->inputFrom(Move(), nullptr, false);
  EXPECT_TRUE(inj_->Applied().empty());
}

TEST_F(SessionLoop, CloseTwiceAndAfterEndInput) {
  StartWith(Control(30));
  s_->endInput();
  s_->inputFrom(Move(), nullptr, false);
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"releaseAll"});
  s_->Close();
  s_->Close();
  EXPECT_TRUE(s_->done.IsClosed());
  EXPECT_EQ(cap_->Released(), 1);
  EXPECT_TRUE(ui_.handle->quit.IsClosed());
  // Still a single release: the one from endInput is not repeated by Close or by the second Close.
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"releaseAll"});
}

// Desktop routines that report on every step of the loop, as a desktop pipe's would.
class ChattyDesktop final : public DesktopRoutines {
 public:
  explicit ChattyDesktop(Session& s) : local_(s), s_(s) {}
  bool hasPipe() const override { return true; }
  void changeDesktop(bool) override {
    protocol::ServiceMessage m;
    m.t = "desktop";
    // Forty messages a step that nobody drains fill the outgoing queue within the three steps
    // below; emit drops the rest, so the loop goes on.
    for (int i = 0; i < 40; ++i) s_.emit(m);
    ++steps;
  }
  base::Result<DesktopCapture> captureDesktop(bool forced, int level) override {
    return local_.captureDesktop(forced, level);
  }
  bool onSecureDesktop() override { return false; }
  bool applyControl(const protocol::InputMessage& msg) override { return local_.applyControl(msg); }
  void releaseInputs() override { local_.releaseInputs(); }
  void requestSAS() override {}
  void watchDesktop() override {}
  void close() override { closed = true; }

  std::atomic<int> steps{0};
  std::atomic<bool> closed{false};

 private:
  LocalDesktop local_;
  Session& s_;
};

TEST_F(SessionLoop, CloseReturnsWhenTheTransportStoppedDraining) {
  ChattyDesktop* chatty = nullptr;
  StartWith(Control(30), Still, [&](Session& s) {
    auto d = std::make_unique<ChattyDesktop>(s);
    chatty = d.get();
    return d;
  });
  for (std::uint64_t n = 1; n <= 3; ++n) Step(n);
  EXPECT_EQ(chatty->steps.load(), 3);
  EXPECT_EQ(s_->svc->Out().Size(), kOutCapacity);
  clock_.Advance(kStatsEvery);  // the announcer now waits for room too

  std::atomic<bool> closed{false};
  // Close runs on a thread of its own, so the test can watch for its return while the queue stays
  // full.
  std::thread closer([&] {
    s_->Close();
    closed = true;
  });
  EXPECT_TRUE(Eventually([&] { return closed.load(); }));
  closer.join();
  // The routines still exist after Close, because they belong to the session that s_ keeps alive.
  EXPECT_TRUE(chatty->closed);
}

}  // namespace
}  // namespace vls::session
