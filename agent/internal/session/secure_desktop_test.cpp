/*
 * Tests the secure-desktop routines against a scripted broker, a scripted capturer and a recording
 * injector, so no real desktop is involved. The harness builds a session whose pipe calls the
 * broker directly; a test queues replies, drives the routines or the capture stepper, then checks
 * the session's state, the requests the broker saw and the messages sent to the viewer. Replies
 * are used in order, so they must be queued before the call that consumes them. The login-screen
 * tests start a session through StartLoginScreen instead, and check its limits, the screen it
 * announces and the capabilities it keeps.
 */
#include "agent/internal/session/secure_desktop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "agent/internal/session/capture_stepper.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

using testing::RecordingInjector;
using testing::ScriptedCapturer;
using testing::TakeOut;

// The broker and worker behind a direct-mode desktop pipe: answers from a script (the secure
// desktop shown at epoch 5 once it is used up), and every request it was given.
class ScriptedBroker {
 public:
  // Replies are handed out first in, first out, one for each request of whatever kind. A "release"
  // sent by a desktop switch uses one up too, so tests queue their replies after showSecure.
  void answer(DesktopReply reply) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(reply));
  }
  void answerWorker(SecureResponse response) { answer(DesktopReply{.worker = response}); }
  // Returns a copy made under the lock, so a test can look through it while other threads still
  // send requests.
  std::vector<DesktopRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> ops;
    // A request without a worker part is the Ctrl+Alt+Del one, shown as "sas".
    for (const DesktopRequest& r : requests()) ops.push_back(r.worker ? r.worker->op : "sas");
    return ops;
  }
  DesktopHandler handler() {
    // The handler keeps a pointer to this broker, so the broker must outlive the pipe that calls
    // it.
    return [this](const DesktopRequest& request) {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      // The default reply has no frame but a valid epoch, which is enough for captureDesktop to
      // succeed and open input.
      if (replies_.empty()) return DesktopReply{.worker = {.active = true, .epoch = 5}};
      DesktopReply next = replies_.front();
      replies_.pop_front();
      return next;
    };
  }

 private:
  mutable std::mutex mu_;
  std::deque<DesktopReply> replies_;
  std::vector<DesktopRequest> requests_;
};

// The broker and the secureShown_ flag are declared before the session, so they are destroyed
// after it: the pipe's handler and the session's predicate both point into this object.
struct secureDesktopHarness {
  secureDesktopHarness() {
    SessionParts parts;
    parts.control = true;
    parts.ui = std::make_shared<uiHandle>();
    auto cap =
        std::make_unique<ScriptedCapturer>([](int, bool) -> base::Result<std::optional<Frame>> {
          return Frame{9, 9};
        });
    // The session owns the capturer and the injector; these raw pointers serve only to read what
    // they recorded and hold while s_ lives.
    cap_ = cap.get();
    parts.cap = std::move(cap);
    auto inj = std::make_unique<RecordingInjector>();
    inj_ = inj.get();
    parts.inj = std::move(inj);
    parts.desktopPipe = std::make_shared<DesktopPipe>(broker_.handler(), true);
    parts.newDesktop = [](Session& s) { return std::make_unique<SecureDesktop>(s); };
    s_ = std::make_shared<Session>(std::move(parts));
    // Stands in for the capturer's own view of the desktop, so a test chooses which desktop is
    // showing.
    s_->isSecureDesktop = [this] { return secureShown_.load(); };
    d_ = dynamic_cast<SecureDesktop*>(s_->desktop.get());
  }
  ~secureDesktopHarness() { s_->Close(); }

  // Switches the session to the secure desktop, as the capture loop does.
  void showSecure() {
    // The flag is set first: applyControl compares the desktop showing with the one the session
    // switched to, and drops input while they differ.
    secureShown_ = true;
    d_->changeDesktop(true);
  }
  bool input(protocol::InputMessage msg) {
    // applyControl reaches applyElevated, which needs the input lock held by its caller.
    std::lock_guard lock(s_->inputMu);
    return d_->applyControl(msg);
  }
  // Stamps the event with the generation current at this call. An event built before a switch is
  // therefore out of date after it.
  protocol::InputMessage key(std::string t, std::string code) {
    return {.t = std::move(t),
            .c = std::move(code),
            .e = static_cast<std::int64_t>(s_->desktopGeneration.load())};
  }

  ScriptedBroker broker_;
  ScriptedCapturer* cap_ = nullptr;
  RecordingInjector* inj_ = nullptr;
  std::atomic<bool> secureShown_{false};
  std::shared_ptr<Session> s_;
  SecureDesktop* d_ = nullptr;
};

class SecureDesktopTest : public ::testing::Test, public secureDesktopHarness {};

// A tiles frame of a w x h picture as the worker answers it: one tile (of made-up image bytes),
// or none, the empty frame of an unchanged desktop.
Frame tilesFrame(std::uint16_t w, std::uint16_t h, bool withTile) {
  // Static, so the bytes the tile refers to outlive the building of the frame.
  static const std::uint8_t image[] = {0xFF, 0xD8, 0xFF, 0xD9};
  std::vector<protocol::Tile> tiles;
  if (withTile) tiles.push_back({.x = 0, .y = 0, .w = 128, .h = 128, .jpeg = image});
  protocol::ByteBuffer out;
  EXPECT_FALSE(protocol::AppendFrame(out, w, h, tiles));
  return out;
}

TEST_F(SecureDesktopTest, EachSwitchOpensAGenerationWithNothingOfTheOldOne) {
  // A frame queued before the switch, to show that the switch drops it.
  ASSERT_TRUE(s_->frames.TrySend(outFrame{}));
  const std::uint64_t before = s_->desktopGeneration.load();
  showSecure();
  EXPECT_TRUE(s_->secureActive.load());
  EXPECT_EQ(s_->desktopGeneration.load(), before + 1);
  EXPECT_EQ(s_->frames.Size(), 0u);
  EXPECT_TRUE(s_->keyframe.load());
  EXPECT_EQ(cap_->Released(), 1);
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"releaseAll"});
  // The release goes to the worker as well as to the local sink, since either may hold a key.
  EXPECT_EQ(broker_.ops(), std::vector<std::string>{"release"});
  d_->changeDesktop(true);  // no switch: nothing
  EXPECT_EQ(s_->desktopGeneration.load(), before + 1);
}

TEST_F(SecureDesktopTest, OnTheSecureDesktopInputWaitsForAFrameOfTheCurrentEpoch) {
  showSecure();
  // Refused without a request to the worker, because secureEpoch is still zero.
  EXPECT_FALSE(input(key("kd", "KeyA")));  // no frame yet
  auto captured = d_->captureDesktop(true, 2);
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(s_->secureEpoch.load(), 5u);
  EXPECT_TRUE(input(key("kd", "KeyA")));
  std::vector<DesktopRequest> requests = broker_.requests();
  // The release of the switch, the capture and the accepted key make three; the capture is
  // therefore the last but one.
  ASSERT_GE(requests.size(), 3u);
  const SecureRequest& capture = *requests[requests.size() - 2].worker;
  EXPECT_EQ(capture.op, "capture");
  EXPECT_TRUE(capture.keyframe);
  EXPECT_EQ(capture.level, 2);
  const SecureRequest& sent = *requests.back().worker;
  EXPECT_EQ(sent.op, "input");
  EXPECT_EQ(sent.epoch, 5u);
  // The one entry allowed is the "releaseAll" of the switch.
  EXPECT_TRUE(inj_->Applied().size() <= 1u);  // the local sink never got the key

  // An old generation's input is dropped, "rel" excepted.
  protocol::InputMessage old = key("kd", "KeyB");
  // One generation back, as if sent before the switch.
  old.e -= 1;
  EXPECT_FALSE(input(old));
  protocol::InputMessage rel{.t = "rel", .e = old.e};
  EXPECT_TRUE(input(rel));
  EXPECT_EQ(broker_.ops().back(), "release");
}

// The worker answers every capture with bytes, an unchanged desktop with its empty tiles frame:
// that is no picture, so a still secure desktop sends nothing and the loop slows down as on the
// user's desktop; a probe still goes, in the worker's empty frame (the secure desktop's size).
TEST_F(SecureDesktopTest, AStillSecureDesktopSendsNothingAndTheLoopSlowsDown) {
  showSecure();
  // Queued after the switch, whose release has already taken the default reply.
  broker_.answerWorker({.active = true, .frame = tilesFrame(1024, 768, true), .epoch = 5});
  // One more empty frame than the idle steps: the last one answers the capture made for the probe.
  for (int i = 0; i <= kIdleSteps; ++i) {
    broker_.answerWorker({.active = true, .frame = tilesFrame(1024, 768, false), .epoch = 5});
  }
  captureStepper stepper(*s_, 30);
  stepper.step();
  ASSERT_EQ(s_->frames.Size(), 1u);  // the complete first picture
  (void)s_->frames.TryReceive();
  for (int i = 0; i < kIdleSteps; ++i) {
    stepper.step();
    ASSERT_EQ(s_->frames.Size(), 0u) << "step " << i;
  }
  // The period slows only if empty tiles frames count as no picture; taken as pictures, they would
  // keep the loop at full speed.
  EXPECT_EQ(s_->loopPeriod.load(), kSlowPeriod.count());

  // Stored after the switch, which clears any probe pending from the old generation.
  s_->probe.store(std::make_shared<const mouseProbe>(mouseProbe{7}));
  stepper.step();
  std::optional<outFrame> sent = s_->frames.TryReceive();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->probe, 7);
  EXPECT_EQ(sent->data, tilesFrame(1024, 768, false));
  // One release, one first picture, kIdleSteps still captures and one capture for the probe.
  EXPECT_EQ(broker_.ops().size(), 1u + kIdleSteps + 2u);  // the release of the switch, captures
}

TEST_F(SecureDesktopTest, ANewWorkerEpochMakesTheCaptureStaleAndOpensAGeneration) {
  showSecure();
  // The default reply sets both the worker's epoch and the accepted one to 5, the starting point
  // for the comparisons below.
  ASSERT_TRUE(d_->captureDesktop(false, 1));
  const std::uint64_t generation = s_->desktopGeneration.load();
  EXPECT_TRUE(d_->observeDesktopEpoch(5));
  // The same epoch again is accepted but opens no generation, so regular polls do not disturb the
  // stream.
  EXPECT_EQ(s_->desktopGeneration.load(), generation);
  EXPECT_FALSE(d_->observeDesktopEpoch(0));
  EXPECT_FALSE(d_->observeDesktopEpoch(4));  // older
  // The worker's desktop switched: epoch 6.
  EXPECT_TRUE(d_->observeDesktopEpoch(6));
  EXPECT_EQ(s_->desktopGeneration.load(), generation + 1);
  // Input waits again until a frame of epoch 6 has been accepted.
  EXPECT_EQ(s_->secureEpoch.load(), 0u);
  // A capture that still carries epoch 5 is stale.
  broker_.answerWorker({.active = true, .epoch = 5});
  auto stale = d_->captureDesktop(false, 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "capture de bureau périmée");
  // The epoch is the current one here, so the failure comes from the inactive desktop and not from
  // a stale capture.
  broker_.answerWorker({.active = false, .epoch = 6});
  auto inactive = d_->captureDesktop(false, 1);
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message(), "bureau sécurisé inactif");
}

TEST_F(SecureDesktopTest, FatalCodesDropTheSecureDesktopAndOthersFailOneRequest) {
  struct Case {
    const char* name;
    DesktopReply reply;
    bool fatal;
  };
  // The first two answers fail one request and leave the pipe open. The last has no worker code at
  // all, only the broker's refusal, and counts as fatal like the three named codes before it.
  const Case cases[] = {
      {"stale_desktop", {.worker = {.active = true, .epoch = 5, .error = "stale_desktop"}}, false},
      {"capture_failed",
       {.worker = {.active = true, .epoch = 5, .error = "capture_failed"}},
       false},
      {"session_ended", {.worker = {.error = "session_ended"}}, true},
      {"worker_unavailable", {.worker = {.error = "worker_unavailable"}}, true},
      {"banner_unavailable", {.worker = {.error = "banner_unavailable"}}, true},
      {"the broker refused", {.error = "Le module de bureau sécurisé est indisponible."}, true},
  };
  for (const Case& c : cases) {
    // A new session for each case, since a fatal answer closes the pipe for good.
    secureDesktopHarness t;
    t.showSecure();
    (void)TakeOut(*t.s_, "desktop");
    t.broker_.answer(c.reply);
    auto captured = t.d_->captureDesktop(false, 1);
    EXPECT_FALSE(captured) << c.name;
    EXPECT_EQ(t.s_->desktopPipe->closed(), c.fatal) << c.name;
    std::vector<protocol::ServiceMessage> told = TakeOut(*t.s_, "desktop");
    // Fatal cases tell the viewer exactly once; the others say nothing.
    ASSERT_EQ(told.size(), c.fatal ? 1u : 0u) << c.name;
    if (c.fatal) {
      EXPECT_FALSE(told[0].secure) << c.name;
      EXPECT_FALSE(told[0].sas) << c.name;
      // From then on nothing reaches the worker.
      EXPECT_EQ(t.d_->captureDesktop(false, 1).error().message(), "bureau sécurisé inaccessible")
          << c.name;
    }
  }
}

TEST_F(SecureDesktopTest, AnAnswerThatSaysTerminatedEndsTheSessionAsTheUsers) {
  // Called directly with no error, to show that the end of the session is read from the answer
  // itself.
  EXPECT_TRUE(d_->desktopResult({}, {.terminated = true}));
  // Taking the signal out also empties the channel, so the check at the end of the test sees a new
  // one.
  EXPECT_TRUE(s_->UserEnded().TryReceive().has_value());
  showSecure();
  // The desktop is active and the epoch valid, so only the terminated flag can make this capture
  // fail.
  broker_.answerWorker({.active = true, .epoch = 5, .terminated = true});
  auto captured = d_->captureDesktop(false, 1);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().message(), "bureau sécurisé inactif");
  EXPECT_TRUE(s_->UserEnded().TryReceive().has_value());
}

TEST_F(SecureDesktopTest, AKeyPressedOverAnElevatedWindowIsReleasedThroughTheWorker) {
  // The harness has not switched desktops, so input takes the user-desktop path, where this
  // predicate decides between worker and local sink.
  bool overElevated = true;
  s_->elevated = [&overElevated](const protocol::InputMessage&) { return overElevated; };
  EXPECT_TRUE(input(key("kd", "KeyA")));
  EXPECT_EQ(broker_.ops(), std::vector<std::string>{"dinput"});
  // The zone of the scripted capturer, sent along as x, y, width and height.
  EXPECT_EQ(broker_.requests()[0].worker->area, (std::vector<std::int64_t>{0, 0, 640, 480}));
  overElevated = false;  // the pointer has left the window
  // The predicate now says no, yet the release goes to the worker, because the press is recorded
  // as held there. Sent locally, it would leave the key down on the worker's side.
  EXPECT_TRUE(input(key("ku", "KeyA")));
  EXPECT_EQ(broker_.ops(), (std::vector<std::string>{"dinput", "dinput"}));
  // Not held any more: the next release goes to the local sink.
  EXPECT_TRUE(input(key("ku", "KeyA")));
  EXPECT_EQ(broker_.ops().size(), 2u);
  // Only the second release reaches the local sink: the first one removed the key from the held
  // set.
  EXPECT_EQ(inj_->Applied(), std::vector<std::string>{"ku KeyA"});
}

TEST_F(SecureDesktopTest, CtrlAltDelIsAskedOnlyWithControlAndReportedAsSentOrBlocked) {
  // The harness grants control; without it requestSAS returns before asking the broker or telling
  // the viewer.
  broker_.answer({.sent = true});
  d_->requestSAS();
  std::vector<protocol::ServiceMessage> sent = TakeOut(*s_, "sas");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].state, "sent");
  EXPECT_TRUE(sent[0].err.empty());
  EXPECT_TRUE(broker_.requests().back().sas);

  // The broker's own text replaces the default one in the message, so the viewer sees the actual
  // reason.
  broker_.answer({.error = "Demande trop rapprochée."});
  d_->requestSAS();
  std::vector<protocol::ServiceMessage> blocked = TakeOut(*s_, "sas");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].state, "blocked");
  EXPECT_EQ(blocked[0].err, "Demande trop rapprochée.");
}

TEST(LoginScreenSession, AnnouncesTheLogonScreenAndDrivesOnlyThroughTheWorker) {
  ScriptedBroker broker;
  StartParams params;
  params.Control = true;
  params.FPS = 99;  // bounded to 10
  params.Caps = {"CONTROL_INPUT", "CLIPBOARD_TO_DEVICE", "FILE_FROM_DEVICE", "REBOOT"};
  platform::System system;
  SessionSeams seams;
  seams.newCapturer = [](int) {
    return std::make_unique<ScriptedCapturer>(
        [](int, bool) -> base::Result<std::optional<Frame>> { return Frame{1}; });
  };
  std::shared_ptr<Session> s = StartLoginScreen(broker.handler(), true, params, system, seams);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fps, 10);
  EXPECT_TRUE(s->desktop->onSecureDesktop());
  EXPECT_TRUE(s->desktopPipe->ready());
  EXPECT_TRUE(s->desktopPipe->sas());
  // With no predicate set, applyElevated returns at once and sends nothing to the worker as
  // "dinput".
  EXPECT_FALSE(s->elevated.has_value());
  std::vector<std::string> raw;
  std::vector<protocol::ServiceMessage> told = TakeOut(*s, "desktop", &raw);
  ASSERT_FALSE(told.empty());
  // The exact text is compared, so a change in the field order or an added field shows up here
  // too.
  EXPECT_EQ(raw[0], R"({"t":"desktop","secure":true,"sas":true,"login":true})");
  s->Close();
  EXPECT_TRUE(s->desktopPipe->closed());
}

// The service that runs the logon-screen session sees no display of the console's: the screen
// it announces is the one the worker's first full-resolution picture shows.
TEST(LoginScreenSession, AnnouncesTheScreenOfTheWorkersPictures) {
  // Every capture answered with a complete 1024 x 768 picture, the other requests plainly.
  DesktopHandler worker = [](const DesktopRequest& request) {
    // The epoch stays at 5 for every reply, so no new generation opens while the test waits.
    DesktopReply reply{.worker = {.active = true, .epoch = 5}};
    if (request.worker && request.worker->op == "capture") {
      // The tile covers only 128 x 128, but the frame's header gives 1024 x 768, and the size is
      // read from the header.
      reply.worker.frame = tilesFrame(1024, 768, true);
    }
    return reply;
  };
  StartParams params;
  params.Control = true;
  platform::System system;
  SessionSeams seams;
  seams.newCapturer = [](int) {  // its own screen: 640 x 480
    return std::make_unique<ScriptedCapturer>(
        [](int, bool) -> base::Result<std::optional<Frame>> { return std::optional<Frame>(); });
  };
  std::shared_ptr<Session> s = StartLoginScreen(worker, true, params, system, seams);
  ASSERT_TRUE(s);
  std::vector<protocol::Screen> announced;
  EXPECT_TRUE(base::testing::Eventually([&] {
    // TakeOut removes what it returns and several lists may arrive, the first perhaps with the
    // capturer's 640 x 480, so the latest is kept and the wait goes on until the width is 1024.
    for (const protocol::ServiceMessage& m : TakeOut(*s, "screens")) announced = m.list;
    return announced.size() == 1 && announced[0].w == 1024;
  })) << (announced.empty() ? 0 : announced[0].w);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].h, 768);
  EXPECT_TRUE(announced[0].primary);
  s->Close();
}

TEST(LoginScreenSession, ClipboardAndFilesAreDroppedEvenWhenGrantedAndRebootStays) {
  ScriptedBroker broker;
  StartParams params;
  params.Control = true;
  // Clipboard and file transfer are granted in both directions, so a missing answer below can come
  // only from the login-screen session dropping them.
  params.Caps = {"CONTROL_INPUT",  "CLIPBOARD_TO_DEVICE", "CLIPBOARD_FROM_DEVICE",
                 "FILE_TO_DEVICE", "FILE_FROM_DEVICE",    "REBOOT"};
  platform::System system;
  SessionSeams seams;
  seams.newCapturer = [](int) {
    return std::make_unique<ScriptedCapturer>(
        [](int, bool) -> base::Result<std::optional<Frame>> { return Frame{1}; });
  };
  std::shared_ptr<Session> s = StartLoginScreen(broker.handler(), true, params, system, seams);
  ASSERT_TRUE(s);
  // A granted capability would be answered (files are switched off: with their refusal); a
  // capability taken away is not answered at all.
  const std::vector<protocol::ServiceMessage> asked = {
      {.t = "ls", .id = "ls-1"},
      {.t = "get", .id = "get-1", .path = "C:\\Users\\a.txt"},
      {.t = "put", .id = "put-1", .path = "C:\\Users\\a.txt"},
      {.t = "clipget"},
  };
  std::vector<std::string> answers;
  for (const protocol::ServiceMessage& msg : asked) {
    s->svc->Handle(msg);
    // Emptied after each request, so the answers are gathered together with unrelated messages of
    // the session; the check below therefore looks for marks of an answer instead of expecting
    // nothing.
    while (std::optional<OutMsg> m = s->svc->Out().TryReceive()) {
      if (!m->binary) answers.push_back(m->data);
    }
  }
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    // The first three marks are the ids of the requests, which an answer or refusal would repeat.
    // "clipget" carries no id, so its answer is known by its type.
    for (std::string_view id : {"ls-1", "get-1", "put-1", R"("t":"clip")"}) {
      EXPECT_EQ(answer.find(id), std::string::npos);
    }
  }
  // Read before the request, so the closed state afterwards is the work of this "reboot" alone.
  EXPECT_FALSE(s->RebootRequested().IsClosed());
  s->svc->Handle({.t = "reboot"});
  EXPECT_TRUE(s->RebootRequested().IsClosed());
  s->Close();
}

}  // namespace
}  // namespace vls::session
