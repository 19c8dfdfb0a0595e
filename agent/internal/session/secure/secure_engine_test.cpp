/*
 * Drives the engine against a scripted backend that plays the secure desktop, and checks both the
 * response and what reached the backend. A test sets what the backend sees, or queues captures,
 * then sends requests through handle, which observes before it acts. The epoch, the record that a
 * frame was answered and the latched end live in the engine, so the order of calls within a test
 * matters: input is accepted after a capture of the same epoch has been answered. The backend's
 * counters and lists show what was held back as well as what went through.
 */
#include "agent/internal/session/secure/secure_engine.hpp"

#include <gtest/gtest.h>

#include "agent/internal/session/secure/secure_backend_for_tests.hpp"
#include "agent/internal/session/secure/secure_checks.hpp"

namespace vls::session {
namespace {

// Unknown members are refused here too, so a misspelt member in a test's JSON fails the test
// instead of being dropped. The failure does not stop the test, which goes on with an empty
// request.
SecureRequest request(std::string_view text) {
  auto req = base::json::Unmarshal<SecureRequest>(text, {.disallow_unknown_fields = true});
  EXPECT_TRUE(req) << text;
  return req ? *req : SecureRequest{};
}

// A well-formed key event in which just the epoch varies, so a stale answer in these tests comes
// from the epoch or the missing frame and not from the request's shape.
SecureRequest inputAt(uint64_t epoch) {
  SecureRequest req;
  req.op = "input";
  req.epoch = epoch;
  req.input = protocol::InputMessage{.t = "kd", .c = "KeyA"};
  return req;
}

// It does not ask for a keyframe, so a keyframe flag seen by the backend was set by the engine.
const SecureRequest kCapture = request(R"({"op":"capture"})");
const SecureRequest kStatus = request(R"({"op":"status"})");

// GoogleTest builds a new fixture for each test, so counts and queued captures start afresh. The
// backend is a member because it has to outlive the engine made in the test's body.
class SecureEngineTest : public ::testing::Test {
 protected:
  scriptedSecureBackend backend_;
};

TEST_F(SecureEngineTest, TheFirstObservationOfAWorkerIsEpochTwo) {
  secureEngine engine(backend_, true);
  const SecureResponse hello = engine.observe();
  EXPECT_TRUE(hello.active);
  EXPECT_EQ(hello.epoch, 2u);
  EXPECT_FALSE(hello.terminated);
  EXPECT_TRUE(hello.error.empty());
  // The engine starts from an inactive desktop and generation 0, so the first look differs from it
  // and counts as a move. A single release is expected for it.
  EXPECT_EQ(backend_.releases(), 1);
  // Nothing moved: the same epoch, nothing released again.
  EXPECT_EQ(engine.observe().epoch, 2u);
  EXPECT_EQ(backend_.releases(), 1);
}

TEST_F(SecureEngineTest, EachSwitchMovesTheEpochReleasesAndAsksForACompletePicture) {
  secureEngine engine(backend_, true);
  (void)engine.observe();
  SecureResponse first = engine.handle(kCapture);
  ASSERT_EQ(first.frame, backend_.frame);
  EXPECT_EQ(first.cursor, "default");
  (void)engine.handle(kCapture);

  backend_.switchDesktop(true);  // another secure desktop: the generation moves
  const SecureResponse after = engine.handle(kCapture);
  // The desktop was secure before and after, so only the generation tells the engine that this is
  // another view: epoch 2 becomes 3.
  EXPECT_EQ(after.epoch, 3u);
  EXPECT_EQ(backend_.releases(), 2);
  backend_.switchDesktop(false);  // back to Default
  // A status request observes as well, so leaving the secure desktop is noticed, and held input
  // released, without a capture being asked for.
  const SecureResponse away = engine.handle(kStatus);
  EXPECT_FALSE(away.active);
  EXPECT_EQ(away.epoch, 4u);
  EXPECT_EQ(backend_.releases(), 3);

  const std::vector<SecureRequest> captures = backend_.captured();
  // Four requests were handled since the first observation, but the status request took no
  // picture, which leaves three captures.
  ASSERT_EQ(captures.size(), 3u);
  EXPECT_TRUE(captures[0].keyframe);   // the epoch's first
  EXPECT_FALSE(captures[1].keyframe);  // as asked
  EXPECT_TRUE(captures[2].keyframe);   // a new epoch's first
}

TEST_F(SecureEngineTest, InputWaitsForAFrameOfItsOwnEpoch) {
  secureEngine engine(backend_, true);
  const uint64_t epoch = engine.observe().epoch;
  // The epoch is the current one; what is missing is an answered frame, so the technician could
  // not have seen this desktop yet.
  SecureResponse early = engine.handle(inputAt(epoch));
  EXPECT_EQ(early.error, secure_error::kStaleDesktop);
  EXPECT_TRUE(backend_.applied().empty());

  ASSERT_FALSE(engine.handle(kCapture).frame.empty());
  // With epoch 2 current and framed, 3 and 1 are both refused: the match has to be exact, not
  // merely recent enough.
  EXPECT_EQ(engine.handle(inputAt(epoch + 1)).error, secure_error::kStaleDesktop);
  EXPECT_EQ(engine.handle(inputAt(epoch - 1)).error, secure_error::kStaleDesktop);
  const SecureResponse applied = engine.handle(inputAt(epoch));
  EXPECT_TRUE(applied.error.empty()) << applied.error;
  EXPECT_EQ(applied.epoch, epoch);
  ASSERT_EQ(backend_.applied().size(), 1u);
  EXPECT_EQ(backend_.applied()[0].c, "KeyA");

  // After a switch the old epoch's input is refused, and so is the new one's until its frame.
  backend_.switchDesktop(true);
  // This request's own observation finds the switch and moves the epoch from 2 to 3, which makes
  // its epoch 2 stale.
  EXPECT_EQ(engine.handle(inputAt(epoch)).error, secure_error::kStaleDesktop);
  // Now 3 is the current epoch, but the move forgot the earlier frame, so the input is still
  // refused.
  EXPECT_EQ(engine.handle(inputAt(epoch + 1)).error, secure_error::kStaleDesktop);
  EXPECT_EQ(backend_.applied().size(), 1u);
}

TEST_F(SecureEngineTest, AnEventThatSwitchesTheDesktopIsAnsweredWithTheNewEpochAsStale) {
  // The event lands, then the desktop changes before the engine looks again.
  class switchingBackend final : public forwardingSecureBackend {
   public:
    using forwardingSecureBackend::forwardingSecureBackend;
    // The order matters: the inner backend records the event first and switches afterwards, so the
    // change can be seen only by an observation made after the injection.
    void apply(const protocol::InputMessage& input) override {
      inner_.apply(input);
      inner_.switchDesktop(false);
    }
  };
  // It forwards to the fixture's backend, so the test can still read the recorded events from
  // backend_.
  switchingBackend switching(backend_);
  secureEngine engine(switching, true);
  const uint64_t epoch = engine.observe().epoch;
  (void)engine.handle(kCapture);
  const SecureResponse resp = engine.handle(inputAt(epoch));
  EXPECT_FALSE(resp.active);
  EXPECT_EQ(resp.epoch, epoch + 1);
  // Stale does not prove here that the event was lost: it was injected once, as the next check
  // shows. The error tells the caller that its view is out of date.
  EXPECT_EQ(resp.error, secure_error::kStaleDesktop);
  EXPECT_EQ(backend_.applied().size(), 1u);
}

TEST_F(SecureEngineTest, ASwitchDuringACaptureAnswersTheNewEpochWithoutAFrame) {
  secureEngine engine(backend_, true);
  const uint64_t epoch = engine.observe().epoch;
  // The switch happens inside the capture call, after the engine's first observation. The picture
  // would belong to epoch 2 while the answer already carries 3, so it is dropped together with its
  // cursor.
  backend_.duringCapture([](scriptedSecureBackend& b) { b.switchDesktop(true); });
  const SecureResponse resp = engine.handle(kCapture);
  EXPECT_TRUE(resp.active);
  EXPECT_EQ(resp.epoch, epoch + 1);
  EXPECT_TRUE(resp.frame.empty());
  // A switch is not a capture failure, so the error stays empty and the new epoch alone tells the
  // caller to ask again.
  EXPECT_TRUE(resp.error.empty());
  EXPECT_TRUE(resp.cursor.empty());

  // Leaving the secure desktop mid-capture: no frame either.
  backend_.duringCapture([](scriptedSecureBackend& b) { b.switchDesktop(false); });
  const SecureResponse away = engine.handle(kCapture);
  EXPECT_FALSE(away.active);
  EXPECT_TRUE(away.frame.empty());
  EXPECT_TRUE(away.error.empty());
}

TEST_F(SecureEngineTest, AFailedCaptureMakesTheNextOneACompletePicture) {
  secureEngine engine(backend_, true);
  (void)engine.observe();
  ASSERT_FALSE(engine.handle(kCapture).frame.empty());
  backend_.queueCapture({});                                     // nothing captured
  backend_.queueCapture({.error = base::New("BitBlt failed")});  // an error
  // The limit is tested from both sides: one byte above it is refused, and the next entry, exactly
  // at the limit, goes through.
  backend_.queueCapture({.frame = base::json::Bytes(kMaxSecureFrame + 1, 0)});
  backend_.queueCapture({.frame = base::json::Bytes(kMaxSecureFrame, 0), .cursor = "text"});

  const SecureResponse empty = engine.handle(kCapture);
  EXPECT_EQ(empty.error, secure_error::kCaptureFailed);
  EXPECT_TRUE(empty.frame.empty());
  const SecureResponse failed = engine.handle(kCapture);
  // An empty capture and a backend error get the same code; the backend's own text does not appear
  // in the response's error.
  EXPECT_EQ(failed.error, secure_error::kCaptureFailed);
  const SecureResponse tooLarge = engine.handle(kCapture);
  EXPECT_EQ(tooLarge.error, secure_error::kFrameTooLarge);
  EXPECT_TRUE(tooLarge.frame.empty());
  const SecureResponse largest = engine.handle(kCapture);
  EXPECT_TRUE(largest.error.empty());
  EXPECT_EQ(largest.frame.size(), kMaxSecureFrame);
  EXPECT_EQ(largest.cursor, "text");
  (void)engine.handle(kCapture);

  const std::vector<SecureRequest> captures = backend_.captured();
  ASSERT_EQ(captures.size(), 6u);
  EXPECT_FALSE(captures[1].keyframe);
  // Captures 2, 3 and 4 follow the empty, the failed and the oversized one, so each must be
  // complete. Capture 1 follows a good frame and capture 5 the largest allowed one, so neither is
  // forced.
  for (size_t i = 2; i <= 4; ++i) EXPECT_TRUE(captures[i].keyframe) << i;
  EXPECT_FALSE(captures[5].keyframe);
}

TEST_F(SecureEngineTest, InputAfterAFailedCaptureWaitsForTheNextFrame) {
  secureEngine engine(backend_, true);
  const uint64_t epoch = engine.observe().epoch;
  (void)engine.handle(kCapture);
  backend_.queueCapture({});
  (void)engine.handle(kCapture);
  // The epoch has not moved, yet its input is stale: the failed capture also took back the record
  // that a frame was answered.
  EXPECT_EQ(engine.handle(inputAt(epoch)).error, secure_error::kStaleDesktop);
}

TEST_F(SecureEngineTest, TheLocalCursorNeedsControl) {
  const SecureRequest asked =
      request(R"({"op":"capture","level":3,"screen":-1,"local_cursor":true})");
  for (bool control : {true, false}) {
    // A backend for each round keeps the capture count at one and lets the engine start from its
    // first epoch again.
    scriptedSecureBackend backend;
    secureEngine engine(backend, control);
    (void)engine.observe();
    (void)engine.handle(asked);
    ASSERT_EQ(backend.captured().size(), 1u);
    // Without control the engine clears this flag before it passes the request on; level and
    // screen travel unchanged in both rounds.
    EXPECT_EQ(backend.captured()[0].local_cursor, control);
    EXPECT_EQ(backend.captured()[0].level, 3);
    EXPECT_EQ(backend.captured()[0].screen, -1);
  }
}

TEST_F(SecureEngineTest, ACaptureAwayFromTheSecureDesktopAnswersTheObservation) {
  backend_.see({.active = false, .banner = false, .generation = 1});
  secureEngine engine(backend_, true);
  // No observe call comes first: handle makes its own observation, which is what moves the epoch
  // to 2 here.
  const SecureResponse resp = engine.handle(kCapture);
  EXPECT_FALSE(resp.active);
  EXPECT_EQ(resp.epoch, 2u);
  EXPECT_TRUE(resp.frame.empty());
  EXPECT_TRUE(resp.error.empty());
  EXPECT_FALSE(resp.terminated);  // no banner is needed off the secure desktop
  EXPECT_TRUE(backend_.captured().empty());
}

TEST_F(SecureEngineTest, InputRulesFollowTheDesktopAndTheControl) {
  const SecureRequest dinput =
      request(R"({"op":"dinput","input":{"t":"pm","x":100,"y":200},"area":[-1920,0,1920,1080]})");
  struct Case {
    std::string name;
    bool active;
    bool control;
    bool defaultOk;
    SecureRequest req;
    std::string_view want;
    // Counts attempts, not successes: the row whose injection fails still expects 1, while rows
    // refused beforehand expect 0.
    size_t appliedDefault;
  };
  // The first row breaks two rules at once, being off the secure desktop and without control. It
  // expects the stale answer, so for input the desktop is checked before the control.
  const std::vector<Case> cases = {
      {"input off the secure desktop, without control", false, false, true, inputAt(2),
       secure_error::kStaleDesktop, 0},
      {"input on it without control", true, false, true, inputAt(2), secure_error::kControlDenied,
       0},
      {"dinput without control", false, false, true, dinput, secure_error::kControlDenied, 0},
      {"dinput while the secure desktop is shown", true, true, true, dinput,
       secure_error::kStaleDesktop, 0},
      {"dinput that could not be injected", false, true, false, dinput, secure_error::kStaleDesktop,
       1},
      {"dinput", false, true, true, dinput, "", 1},
      {"an invalid request", false, true, true, request(R"({"op":"status","epoch":2})"),
       secure_error::kInvalidRequest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedSecureBackend backend;
    backend.see({.active = c.active, .banner = true, .generation = 1});
    backend.defaultResult(c.defaultOk);
    secureEngine engine(backend, c.control);
    // With a frame already answered, the refusals on the secure desktop cannot be blamed on a
    // missing one.
    if (c.active) (void)engine.handle(kCapture);  // a frame of the epoch
    const SecureResponse resp = engine.handle(c.req);
    EXPECT_EQ(resp.error, c.want);
    EXPECT_EQ(resp.epoch, 2u);
    EXPECT_FALSE(resp.terminated);
    EXPECT_TRUE(backend.applied().empty());
    ASSERT_EQ(backend.appliedDefault().size(), c.appliedDefault);
    if (c.appliedDefault == 1) {
      EXPECT_EQ(backend.appliedDefault()[0].first.x, 100);
      EXPECT_EQ(backend.appliedDefault()[0].second, (Area{-1920, 0, 1920, 1080}));
    }
  }
}

TEST_F(SecureEngineTest, ReleasesReachTheBackendOnBothDesktops) {
  secureEngine engine(backend_, false);
  (void)engine.observe();
  const int before = backend_.releases();
  // This engine has no control, yet both kinds of release go through: letting go of held keys must
  // stay possible when pressing them is denied. The epoch does not move in between, so the two
  // extra releases come from these requests.
  EXPECT_TRUE(engine.handle(request(R"({"op":"release","epoch":2})")).error.empty());
  EXPECT_TRUE(engine.handle(request(R"({"op":"drelease"})")).error.empty());
  EXPECT_EQ(backend_.releases(), before + 2);
}

TEST_F(SecureEngineTest, AMissingBannerOnTheSecureDesktopEndsTheSessionForGood) {
  secureEngine engine(backend_, true);
  (void)engine.observe();
  // The generation stays at 1 and the desktop stays active, so the epoch does not move and the
  // missing banner alone causes the end.
  backend_.see({.active = true, .banner = false, .generation = 1});
  const SecureResponse gone = engine.handle(kCapture);
  EXPECT_TRUE(gone.terminated);
  EXPECT_EQ(gone.error, secure_error::kBannerUnavailable);
  EXPECT_TRUE(gone.frame.empty());
  EXPECT_TRUE(backend_.captured().empty());

  // The banner coming back changes nothing: latched.
  backend_.see({.active = true, .banner = true, .generation = 1});
  const SecureResponse later = engine.handle(kStatus);
  EXPECT_TRUE(later.terminated);
  // The first answer names the cause, banner unavailable; later ones report that the session has
  // ended.
  EXPECT_EQ(later.error, secure_error::kSessionEnded);
}

TEST_F(SecureEngineTest, AnEndOnTheWorkersSideIsLatched) {
  backend_.see({.active = false, .banner = false, .terminated = true, .generation = 1});
  secureEngine engine(backend_, true);
  const SecureResponse hello = engine.observe();
  EXPECT_TRUE(hello.terminated);
  EXPECT_EQ(hello.error, secure_error::kSessionEnded);
  // The backend now reports a healthy desktop with a banner and no end, but the engine keeps its
  // own latch and does not reach the capture.
  backend_.see({.active = true, .banner = true, .generation = 1});
  const SecureResponse later = engine.handle(kCapture);
  EXPECT_TRUE(later.terminated);
  EXPECT_EQ(later.error, secure_error::kSessionEnded);
  EXPECT_TRUE(backend_.captured().empty());
}

}  // namespace
}  // namespace vls::session
