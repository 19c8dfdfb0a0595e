// The flow's gate, estimators, losses, marks, modes and reset, on a fake clock.
#include "agent/internal/session/flow/flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/session/flow/flow_peer_for_tests.hpp"
#include "base/clock.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

class FlowTest : public ::testing::Test {
 protected:
  // A frame of `bytes` sent now and acknowledged `d` later; the acknowledgement's result.
  bool roundTrip(std::int64_t bytes, Duration d) {
    (void)f->sent(bytes, 1, "", 0);
    const std::int64_t n = p.seq();
    clock.Advance(d);
    return f->ack(n);
  }
  // Active, with `frames` frames of `bytes` each in flight.
  void inFlight(int frames, std::int64_t bytes) {
    p.active() = true;
    for (int i = 0; i < frames; ++i) (void)f->sent(bytes, 1, "", 0);
  }

  base::FakeClock clock{base::Time::Unix(1700000000)};
  std::unique_ptr<flow> f = newFlow(clock);
  flowTestPeer p{*f};
};

TEST_F(FlowTest, NewFlowIsInactiveAutoAtLevelOneAndThirtyFps) {
  EXPECT_FALSE(p.active());
  EXPECT_EQ(p.mode(), "auto");
  EXPECT_EQ(p.level(), 1);
  EXPECT_EQ(p.probeWait(), 10s);
  EXPECT_EQ(p.fps(), 30);
  EXPECT_EQ(p.highWait(), 4s);
  EXPECT_EQ(p.bw(), 0);
  EXPECT_EQ(f->cadence(), 0);
  EXPECT_FALSE(f->cadenceChanged());
  EXPECT_EQ(f->stats(), (flowStats{30, 1, Duration{0}, 0, 0, 0}));
  EXPECT_EQ(f->videoKbps(), 0);
}

TEST_F(FlowTest, ReadingsOfAFakeClockAtZeroAreNeverUnset) {
  // The fake clock starts at 0: the flow's instants must still be real ones, far from zero.
  EXPECT_GT(p.now(), std::chrono::hours(24 * 365));
  (void)f->sent(1000, 1, "", 0);
  EXPECT_NE(p.marks().front().at, instant{0});
}

TEST_F(FlowTest, InactiveFlowLetsEveryFrameThroughAndIgnoresStarvation) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(f->canSend());
    (void)f->sent(500000, 1, "", 0);
    f->blocked();
    clock.Advance(1s);
  }
  EXPECT_FALSE(f->overdue(400ms));
  EXPECT_EQ(p.starve(), 0);
  EXPECT_EQ(f->stats().blockedTotal, 100);
  EXPECT_EQ(f->stats().sentTotal, 100);
  EXPECT_EQ(f->stats().lostTotal, 0);
}

TEST_F(FlowTest, FirstAcknowledgementActivatesAndAsksForARearm) {
  EXPECT_TRUE(roundTrip(1000, 50ms));
  EXPECT_TRUE(p.active());
  EXPECT_EQ(f->cadence(), 30);
  EXPECT_FALSE(roundTrip(1000, 50ms));
  // An unmatched acknowledgement activates too.
  p.active() = false;
  EXPECT_TRUE(f->ack(12345));
  EXPECT_TRUE(p.active());
}

TEST_F(FlowTest, AcknowledgementAsksForARearmWhenTheCadenceChanged) {
  EXPECT_TRUE(roundTrip(1000, 50ms));
  p.fpsDirty() = true;
  EXPECT_TRUE(roundTrip(1000, 50ms));
  EXPECT_FALSE(p.fpsDirty());
  EXPECT_FALSE(f->cadenceChanged());
}

TEST_F(FlowTest, OneFrameInFlightAlwaysHasRoom) {
  inFlight(1, 100000000);
  EXPECT_TRUE(p.room());
  EXPECT_TRUE(f->canSend());
  (void)f->sent(1, 1, "", 0);
  // Two frames and no bandwidth estimate: no room.
  EXPECT_FALSE(p.room());
}

TEST_F(FlowTest, WindowFollowsCadenceAndBaseRoundTrip) {
  struct Case {
    int fps;
    Duration base;
    int window;
  };
  const Case cases[] = {
      {30, 100ms, 4},   // ceil(3) + 1
      {30, 250ms, 9},   // ceil(7.5) + 1
      {30, 0ns, 2},     // at least 2
      {30, 1ns, 2},     // ceil of a tiny product is 1
      {30, 34ms, 3},    // ceil(1.02) + 1
      {60, 100ms, 7},   // ceil(6) + 1
      {60, 1s, 12},     // at most 12
      {30, 3600s, 12},  // a huge base stays in range
  };
  for (const Case& c : cases) {
    p.fps() = c.fps;
    p.baseCur() = c.base;
    EXPECT_EQ(p.window(), c.window) << c.fps << " fps, base " << c.base.count() << " ns";
  }
}

TEST_F(FlowTest, BaseIsTheSmallerBucketMinimumAndFallsBackToTheEstimate) {
  struct Case {
    Duration baseCur, basePrev, estCur, estPrev, base;
  };
  const Case cases[] = {
      {0ms, 0ms, 0ms, 0ms, 0ms},    {40ms, 0ms, 9ms, 9ms, 40ms},  {0ms, 30ms, 9ms, 0ms, 30ms},
      {40ms, 30ms, 0ms, 0ms, 30ms}, {30ms, 40ms, 0ms, 0ms, 30ms}, {0ms, 0ms, 20ms, 0ms, 20ms},
      {0ms, 0ms, 25ms, 20ms, 20ms}, {-5ms, 0ms, 0ms, 7ms, 7ms},
  };
  for (const Case& c : cases) {
    p.baseCur() = c.baseCur;
    p.basePrev() = c.basePrev;
    p.estCur() = c.estCur;
    p.estPrev() = c.estPrev;
    EXPECT_EQ(p.base(), c.base) << c.baseCur.count() << " " << c.basePrev.count() << " "
                                << c.estCur.count() << " " << c.estPrev.count();
  }
}

TEST_F(FlowTest, SmallFramesFeedTheBaseFilterAndLargeOnesTheBandwidth) {
  // 24,575 bytes: the base filter and the delay, nothing else.
  roundTrip(24575, 80ms);
  EXPECT_EQ(p.baseCur(), 80ms);
  EXPECT_EQ(p.delay(), 80ms);
  EXPECT_EQ(p.bw(), 0);
  EXPECT_EQ(p.sampleAt(), instant{0});

  // 24,576 bytes with no bandwidth known: the delay and a first sample taken as is, measured
  // from the later of the previous acknowledgement and the frame's send time plus base().
  clock.Advance(1s);
  roundTrip(24576, 100ms);
  EXPECT_EQ(p.baseCur(), 80ms);
  EXPECT_EQ(p.estCur(), 0ms);
  EXPECT_EQ(p.delay(), (100ms + 4 * 80ms) / 5);
  EXPECT_DOUBLE_EQ(p.bw(), 24576 / 0.020);  // 100 ms − base 80 ms
  EXPECT_EQ(p.sampleAt(), p.now());

  // With bandwidth known: the estimate filter (delay less the transfer time) and a 0.7/0.3
  // blend.
  const double before = p.bw();
  clock.Advance(1s);
  roundTrip(49152, 500ms);
  EXPECT_EQ(p.baseCur(), 80ms);
  EXPECT_EQ(p.estCur(), 500ms - 40ms);  // 49,152 bytes at 1,228,800 bytes/s
  EXPECT_DOUBLE_EQ(p.bw(), 0.7 * before + 0.3 * (49152 / 0.420));
}

TEST_F(FlowTest, LargeFrameFasterThanItsTransferLeavesTheEstimateAlone) {
  p.bw() = 100000;  // 49,152 bytes would take 491 ms
  roundTrip(49152, 300ms);
  EXPECT_EQ(p.estCur(), 0ms);
  EXPECT_EQ(p.estAt(), instant{0});
}

TEST_F(FlowTest, BandwidthSampleOverLessThanTwoMillisecondsCountsTwo) {
  roundTrip(30000, 1ms);
  EXPECT_DOUBLE_EQ(p.bw(), 30000 / 0.002);
  // The previous acknowledgement bounds the span too: it comes after the send of the next frame.
  (void)f->sent(30000, 1, "", 0);
  clock.Advance(10ms);
  (void)f->sent(30000, 1, "", 0);
  const std::int64_t second = p.seq();
  clock.Advance(5ms);
  f->ack(second - 1);
  const double before = p.bw();
  clock.Advance(1ms);
  f->ack(second);  // 1 ms since the previous acknowledgement
  EXPECT_DOUBLE_EQ(p.bw(), 0.7 * before + 0.3 * (30000 / 0.002));
}

TEST_F(FlowTest, AnAcknowledgementAfterLostOnesSamplesEveryFrameItCovers) {
  roundTrip(1000, 50ms);  // base 50 ms
  clock.Advance(1s);
  // Two frames of 30,000 bytes 10 ms apart; the first one's acknowledgement is lost.
  (void)f->sent(30000, 1, "", 0);
  clock.Advance(10ms);
  (void)f->sent(30000, 1, "", 0);
  const std::int64_t second = p.seq();
  clock.Advance(110ms);
  f->ack(second);
  // Both frames reached the viewer from the first one's send plus base: 60,000 bytes in 70 ms.
  EXPECT_DOUBLE_EQ(p.bw(), 60000 / 0.070);
  EXPECT_TRUE(p.marks().empty());
  EXPECT_EQ(p.delay(), (110ms + 4 * 50ms) / 5);  // the delay is still the acknowledged frame's
}

TEST_F(FlowTest, BaseBucketsLastTenSeconds) {
  roundTrip(1000, 90ms);
  clock.Advance(2s);
  roundTrip(1000, 120ms);
  EXPECT_EQ(p.baseCur(), 90ms);  // same bucket: the minimum
  clock.Advance(8s);             // 10.27 s after the bucket opened
  roundTrip(1000, 150ms);
  EXPECT_EQ(p.baseCur(), 150ms);
  EXPECT_EQ(p.basePrev(), 90ms);
  EXPECT_EQ(p.base(), 90ms);
}

TEST_F(FlowTest, UnmatchedAcknowledgementsOnlyDropOlderMarksAndMoveLastAck) {
  inFlight(3, 1000);                       // marks 1, 2, 3
  p.marks().erase(p.marks().begin() + 1);  // mark 2 already forgotten
  clock.Advance(70ms);
  EXPECT_FALSE(f->ack(2));
  ASSERT_EQ(p.marks().size(), 1u);
  EXPECT_EQ(p.marks().front().n, 3);
  EXPECT_EQ(p.lastAck(), p.now());
  EXPECT_EQ(p.delay(), 0ms);
  EXPECT_EQ(p.baseCur(), 0ms);
  // A number beyond every mark drops them all.
  EXPECT_FALSE(f->ack(99));
  EXPECT_TRUE(p.marks().empty());
}

TEST_F(FlowTest, MatchedAcknowledgementRemovesOlderMarksToo) {
  inFlight(4, 1000);
  clock.Advance(60ms);
  f->ack(3);
  ASSERT_EQ(p.marks().size(), 1u);
  EXPECT_EQ(p.marks().front().n, 4);
  EXPECT_EQ(p.baseCur(), 60ms);
}

TEST_F(FlowTest, FullWindowIsLostAfterItsDrainTime) {
  struct Case {
    int frames;
    std::int64_t bytes;
    double bw;
    Duration lostAfter;
  };
  const Case cases[] = {
      {2, 500000, 0, 15s},        // no estimate
      {2, 500000, 1000000, 4s},   // 1 MB at 1 MB/s: 3 × 1 s clamped up to 4 s
      {2, 500000, 100000, 30s},   // at 100 kB/s: 30 s at most
      {2, 1000000, 1000000, 6s},  // 2 MB at 1 MB/s
      {2, 500000, 1e-300, 30s},   // a vanishing estimate saturates, then clamps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bw);
    f = newFlow(clock);
    p = flowTestPeer(*f);
    inFlight(c.frames, c.bytes);
    p.bw() = c.bw;
    p.fps() = 30;
    ASSERT_FALSE(p.room());
    EXPECT_EQ(p.lostAfter(), c.lostAfter);
    clock.Advance(c.lostAfter - 1ns);
    EXPECT_FALSE(f->canSend());
    EXPECT_EQ(f->stats().lostTotal, 0);
    clock.Advance(1ns);
    EXPECT_TRUE(f->canSend());
    EXPECT_EQ(f->stats().lostTotal, 1);
    EXPECT_TRUE(p.marks().empty());
    EXPECT_EQ(f->stats().blockedTotal, 1);
  }
}

// Fills the window with two frames and lets it be declared lost.
void loseWindow(flow& f, flowTestPeer& p, base::FakeClock& clock) {
  (void)f.sent(500000, p.level(), "", 0);
  (void)f.sent(500000, p.level(), "", 0);
  clock.Advance(15s);
  ASSERT_TRUE(f.canSend());
}

TEST_F(FlowTest, LossCutsTheCostPerMode) {
  struct Case {
    std::string mode;
    int level;
    bool video;
    std::int64_t kbps;
    int levelAfter;
    std::int64_t kbpsAfter;
  };
  const Case cases[] = {
      {"auto", 1, false, 0, 2, 0},     {"fluid", 3, false, 0, 4, 0},
      {"auto", 4, false, 0, 4, 0},     {"light", 3, false, 0, 3, 0},
      {"sharp", 0, false, 0, 0, 0},    {"auto", 1, true, 3000, 1, 1500},
      {"sharp", 0, true, 500, 0, 300}, {"light", 3, true, 301, 3, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.video ? " video" : " tiles"));
    f = newFlow(clock);
    p = flowTestPeer(*f);
    p.active() = true;
    p.mode() = c.mode;
    p.level() = c.level;
    p.v().on = c.video;
    p.v().kbps = c.kbps;
    loseWindow(*f, p, clock);
    EXPECT_EQ(p.level(), c.levelAfter);
    EXPECT_EQ(p.v().kbps, c.kbpsAfter);
    EXPECT_EQ(p.lostStreak(), 1);
    EXPECT_TRUE(p.active());
  }
}

TEST_F(FlowTest, ThirdLossInARowDeactivatesWithoutCuttingTheCost) {
  p.active() = true;
  loseWindow(*f, p, clock);
  loseWindow(*f, p, clock);
  EXPECT_EQ(p.level(), 3);
  loseWindow(*f, p, clock);
  EXPECT_EQ(p.level(), 3);
  EXPECT_FALSE(p.active());
  EXPECT_EQ(f->stats().lostTotal, 3);
  EXPECT_EQ(f->cadence(), 0);
  EXPECT_TRUE(f->canSend());
  // The next acknowledgement ends the streak and restarts flow control.
  EXPECT_TRUE(f->ack(1));
  EXPECT_EQ(p.lostStreak(), 0);

  // The same with video: halved twice, then kept.
  f = newFlow(clock);
  p = flowTestPeer(*f);
  p.active() = true;
  (void)f->setVideo(true, 1920 * 1080);
  loseWindow(*f, p, clock);
  loseWindow(*f, p, clock);
  loseWindow(*f, p, clock);
  EXPECT_EQ(f->videoKbps(), 750);
  EXPECT_FALSE(p.active());
}

TEST_F(FlowTest, BlockedTicksCountTowardsStarvationOnlyWhenHeavyAndSteady) {
  struct Case {
    const char* name;
    bool keyframeJustNow;
    double bw;
    bool counts;
  };
  const Case cases[] = {
      {"no estimate is heavy", false, 0, true},
      {"half the budget in flight", false, 1000000, true},
      {"light load", false, 1e9, false},
      {"settling after a key frame", true, 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f = newFlow(clock);
    p = flowTestPeer(*f);
    inFlight(4, 50000);
    p.baseCur() = 100ms;  // window 4; budget 0.2 s × bw
    p.bw() = c.bw;
    if (c.keyframeJustNow) f->keyframeSize(300000, 1);
    ASSERT_FALSE(f->canSend());
    EXPECT_EQ(p.starve() > 0, c.counts);
  }
}

TEST_F(FlowTest, RoomNeedsBudgetLeftBelowTheWindow) {
  inFlight(2, 50000);
  p.baseCur() = 100ms;  // window 4, budget (0.1 + 0.1) × bw
  p.bw() = 500001;      // budget just above 100,000 bytes
  EXPECT_TRUE(p.room());
  p.bw() = 400000;  // budget 80,000 bytes
  EXPECT_FALSE(p.room());
  p.bw() = 1e9;
  (void)f->sent(1, 1, "", 0);
  (void)f->sent(1, 1, "", 0);  // four frames: the window is full whatever the budget
  EXPECT_FALSE(p.room());
}

TEST_F(FlowTest, OverdueAddsTwoBaseRoundTripsAndTheDrainTime) {
  EXPECT_FALSE(f->overdue(400ms));  // inactive
  p.active() = true;
  EXPECT_FALSE(f->overdue(400ms));  // nothing in flight
  (void)f->sent(60000, 1, "", 0);
  clock.Advance(10ms);
  (void)f->sent(40000, 1, "", 0);
  p.baseCur() = 50ms;
  p.bw() = 1000000;
  clock.Advance(590ms);  // the oldest is 600 ms old
  EXPECT_FALSE(f->overdue(400ms));
  clock.Advance(1ns);
  EXPECT_TRUE(f->overdue(400ms));
  // Without a bandwidth estimate only the base counts; nothing was changed.
  p.bw() = 0;
  EXPECT_TRUE(f->overdue(400ms));
  EXPECT_EQ(p.marks().size(), 2u);
  EXPECT_FALSE(f->overdue(Duration::max()));  // saturates instead of wrapping
}

TEST_F(FlowTest, MarkCarriesLevelScaleBitrateCursorAndProbe) {
  struct Case {
    int level;
    bool video;
    double bw;
    std::string cursor;
    std::int64_t probe;
    std::string json;
  };
  const Case cases[] = {
      {1, false, 312500, "", 0, R"({"t":"mark","n":1,"q":1,"s":1,"b":2500})"},
      {3, false, 0, "text", 7, R"({"t":"mark","n":1,"q":3,"s":2,"b":0,"c":"text","p":7})"},
      {4, false, 1000.9, "", 0, R"({"t":"mark","n":1,"q":4,"s":2,"b":8})"},
      {0, false, 1e6, "pointer", 0, R"({"t":"mark","n":1,"q":0,"s":1,"b":8000,"c":"pointer"})"},
      {1, true, 1e6, "", 0, R"({"t":"mark","n":1,"q":1,"s":1,"b":3000})"},
      {3, true, 1e6, "", 0, R"({"t":"mark","n":1,"q":3,"s":2,"b":3000})"},
      // Past 1.25 GB/s the bitrate is held at what mark readers accept.
      {1, false, 2e9, "", 0, R"({"t":"mark","n":1,"q":1,"s":1,"b":10000000})"},
      {1, false, 1e300, "", 0, R"({"t":"mark","n":1,"q":1,"s":1,"b":10000000})"},
      {9, false, 0, "", 0, R"({"t":"mark","n":1,"q":4,"s":2,"b":0})"},
  };
  for (const Case& c : cases) {
    f = newFlow(clock);
    p = flowTestPeer(*f);
    if (c.video) (void)f->setVideo(true, 1280 * 720);
    p.bw() = c.bw;
    const std::string mark = f->sent(30000, c.level, c.cursor, c.probe);
    EXPECT_EQ(mark, c.json);
    EXPECT_TRUE(protocol::ParseFrameMark(mark).has_value()) << mark;
  }
}

TEST_F(FlowTest, SendingAMultiMegabyteKeyFrameOnAFastLinkKeepsTheMarkReadable) {
  // A 5 MB key frame acknowledged within the 2 ms floor: a 2.5 GB/s sample.
  roundTrip(5000000, 1ms);
  EXPECT_GT(p.bw(), 1.25e9);
  const auto mark = protocol::ParseFrameMark(f->sent(1000, 1, "", 0));
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->b, kMaxMarkKbps);
}

TEST_F(FlowTest, MarkNumbersWrapToOneAndForgetTheMarks) {
  p.active() = true;
  (void)f->sent(1000, 1, "", 0);
  p.seq() = kMaxMarkNumber - 1;
  (void)f->sent(1000, 1, "", 0);
  EXPECT_EQ(p.seq(), kMaxMarkNumber);
  EXPECT_EQ(p.marks().size(), 2u);
  const std::string mark = f->sent(1000, 1, "", 0);
  EXPECT_EQ(p.seq(), 1);
  ASSERT_EQ(p.marks().size(), 1u);
  EXPECT_EQ(p.marks().front().n, 1);
  EXPECT_EQ(mark, R"({"t":"mark","n":1,"q":1,"s":1,"b":0})");
}

TEST_F(FlowTest, AtMostSixtyFourMarksAreKept) {
  for (int i = 0; i < 70; ++i) (void)f->sent(1000, 1, "", 0);
  ASSERT_EQ(p.marks().size(), kMaxMarks);
  EXPECT_EQ(p.marks().front().n, 7);
  EXPECT_EQ(p.marks().back().n, 70);
}

TEST_F(FlowTest, SentRateAndFrameCountDecayOverOneSecond) {
  (void)f->sent(1000, 1, "", 0);
  clock.Advance(1s);
  (void)f->sent(1000, 1, "", 0);
  EXPECT_DOUBLE_EQ(p.rate(), 1000 + 1000 * std::exp(-1.0));
  EXPECT_DOUBLE_EQ(p.sentFPS(), 1 + std::exp(-1.0));
  EXPECT_EQ(p.rateAt(), p.now());
}

TEST_F(FlowTest, SetModeMovesTheLevelAsTheModeSays) {
  struct Case {
    std::string mode;
    int from;
    int level;
    bool keyframe;
    bool changedCleared;
  };
  const Case cases[] = {
      {"sharp", 3, 0, true, false},  {"light", 1, 3, false, false}, {"light", 4, 3, true, false},
      {"fluid", 1, 3, false, true},  {"fluid", 4, 4, false, true},  {"auto", 2, 2, false, true},
      {"sharp", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " from " + std::to_string(c.from));
    f = newFlow(clock);
    p = flowTestPeer(*f);
    p.level() = c.from;
    p.changed() = p.now() - 1ms;
    p.probing() = true;
    p.probeWait() = 40s;
    f->setMode(c.mode);
    EXPECT_EQ(p.mode(), c.mode);
    EXPECT_EQ(p.level(), c.level);
    EXPECT_EQ(f->current(), (levelChoice{c.level, c.keyframe}));
    EXPECT_EQ(p.changed() == instant{0}, c.changedCleared);
    EXPECT_FALSE(p.probing());
    EXPECT_EQ(p.probeWait(), 10s);
    // Any mode change activates flow control and asks for a re-armed ticker.
    EXPECT_TRUE(p.active());
    EXPECT_TRUE(f->cadenceChanged());
    EXPECT_FALSE(f->cadenceChanged());
  }
}

TEST_F(FlowTest, SetModeOnAnActiveFlowLeavesTheCadenceAlone) {
  roundTrip(1000, 50ms);
  f->setMode("sharp");
  EXPECT_FALSE(f->cadenceChanged());
}

TEST_F(FlowTest, ResetForgetsThePathAndKeepsTheRest) {
  p.active() = true;
  p.lostStreak() = 2;
  p.mode() = "fluid";
  p.level() = 3;
  p.changed() = p.now() - 3s;
  p.keyframe() = true;
  p.kfRef() = 300000;
  p.kfAt() = p.now() - 2s;
  p.sampleAt() = p.now() - 1s;
  p.probeWait() = 20s;
  p.probing() = true;
  p.highAt() = p.now() - 5s;
  p.highWait() = 8s;
  p.starveAt() = p.now() - 4s;
  p.rateAt() = p.now() - 6s;
  p.captureCost() = 7ms;
  p.fps() = 60;
  p.v().on = true;
  p.v().kbps = 9000;
  p.v().pixels = 1000;
  p.v().half = true;
  (void)f->sent(1000, 3, "", 0);
  (void)f->sent(1000, 3, "", 0);
  const std::int64_t seq = p.seq();
  p.lastAck() = p.now();
  p.baseCur() = p.basePrev() = 30ms;
  p.baseAt() = p.now();
  p.estCur() = p.estPrev() = 20ms;
  p.estAt() = p.now();
  p.delay() = 90ms;
  p.bw() = 1e6;
  p.starve() = 3;
  p.goodSince() = p.now();
  const instant kept = p.now();
  clock.Advance(1s);

  f->reset();
  EXPECT_TRUE(p.marks().empty());
  EXPECT_EQ(p.delay(), 0ns);
  EXPECT_EQ(p.bw(), 0);
  EXPECT_EQ(p.baseCur(), 0ns);
  EXPECT_EQ(p.basePrev(), 0ns);
  EXPECT_EQ(p.baseAt(), instant{0});
  EXPECT_EQ(p.estCur(), 0ns);
  EXPECT_EQ(p.estPrev(), 0ns);
  EXPECT_EQ(p.estAt(), instant{0});
  EXPECT_EQ(p.lastAck(), instant{0});
  EXPECT_EQ(p.starve(), 0);
  EXPECT_EQ(p.rate(), 0);
  EXPECT_EQ(p.sentFPS(), 0);
  EXPECT_EQ(p.goodSince(), instant{0});
  EXPECT_FALSE(p.probing());
  EXPECT_EQ(p.fps(), 30);
  EXPECT_EQ(p.v().kbps, 4000);

  EXPECT_TRUE(p.active());
  EXPECT_EQ(p.lostStreak(), 2);
  EXPECT_EQ(p.seq(), seq);
  EXPECT_EQ(p.mode(), "fluid");
  EXPECT_EQ(p.level(), 3);
  EXPECT_EQ(p.changed(), kept - 3s);
  EXPECT_TRUE(p.keyframe());
  EXPECT_EQ(p.kfRef(), 300000);
  EXPECT_EQ(p.kfAt(), kept - 2s);
  EXPECT_EQ(p.sampleAt(), kept - 1s);
  EXPECT_EQ(p.probeWait(), 20s);
  EXPECT_EQ(p.highAt(), kept - 5s);
  EXPECT_EQ(p.highWait(), 8s);
  EXPECT_EQ(p.starveAt(), kept - 4s);
  EXPECT_EQ(p.captureCost(), 7ms);
  EXPECT_EQ(f->stats().sentTotal, 2);
  EXPECT_TRUE(p.v().on);
  EXPECT_TRUE(p.v().half);
  EXPECT_EQ(p.v().pixels, 1000);

  // From 60 fps: the ticker is re-armed once.
  EXPECT_TRUE(f->cadenceChanged());
  EXPECT_FALSE(f->cadenceChanged());
  // At 30 fps already, and a bitrate under the cap: nothing to re-arm, the bitrate stays.
  p.v().kbps = 2500;
  f->reset();
  EXPECT_FALSE(f->cadenceChanged());
  EXPECT_EQ(f->videoKbps(), 2500);
}

TEST_F(FlowTest, KeyframeSizeNormalisesToLevelOne) {
  struct Case {
    std::int64_t size;
    int level;
    double kfRef;
  };
  const Case cases[] = {
      {150000, 0, 100000}, {100000, 1, 100000}, {32000, 3, 100000}, {0, 1, 0}, {-5, 1, 0}};
  for (const Case& c : cases) {
    f = newFlow(clock);
    p = flowTestPeer(*f);
    f->keyframeSize(c.size, c.level);
    EXPECT_DOUBLE_EQ(p.kfRef(), c.kfRef) << c.size;
    EXPECT_EQ(p.kfAt() != instant{0}, c.size > 0);
  }
}

TEST_F(FlowTest, CaptureCostIsSmoothedOverEightCaptures) {
  f->noteCapture(16ms);
  EXPECT_EQ(f->stats().captureCost, 16ms);
  f->noteCapture(8ms);
  EXPECT_EQ(f->stats().captureCost, 15ms);
}

TEST_F(FlowTest, BlockedCountsAndStarvesOnlyWhileActive) {
  f->blocked();
  EXPECT_EQ(p.starve(), 0);
  p.active() = true;
  f->blocked();
  clock.Advance(1s);
  f->blocked();
  EXPECT_DOUBLE_EQ(p.starve(), 1 + std::exp(-1.0));
  EXPECT_EQ(f->stats().blockedTotal, 3);
}

TEST_F(FlowTest, OperationsFromManyThreadsKeepTheRecordWhole) {
  // The capture loop, the input handling, the relay and the statistics at once.
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (f->canSend()) (void)f->current();
      (void)f->setVideo(i % 100 < 50, 1280 * 720);
      f->noteCapture(5ms);
      f->blocked();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) (void)f->sent(30000, i % 5, "", 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)f->ack(i);
      if (i % 500 == 0) f->setMode(i % 1000 == 0 ? "fluid" : "auto");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)f->overdue(400ms);
      (void)f->stats();
      if (i % 700 == 0) f->reset();
    }
  });
  for (int i = 0; i < kRounds; ++i) clock.Advance(1ms);
  for (auto& t : threads) t.join();
  EXPECT_EQ(f->stats().sentTotal, kRounds);
  EXPECT_GE(f->stats().blockedTotal, kRounds);
  EXPECT_LE(p.marks().size(), kMaxMarks);
}

}  // namespace
}  // namespace vls::session
