// The flow's level decisions, probes and cadence, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/flow_peer_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

class FlowDecideTest : public ::testing::Test {
 protected:
  void fresh() {
    f = newFlow(clock);
    p = flowTestPeer(*f);
    p.active() = true;
  }

  base::FakeClock clock{base::Time::Unix(1700000000)};
  std::unique_ptr<flow> f = newFlow(clock);
  flowTestPeer p{*f};
};

// With bw 1 MB/s, a kfRef of 700 kB makes level 2 the best whose key frame fits 600 ms; one of
// 200 kB makes every level fit.
constexpr double kBandwidth = 1e6;
constexpr double kKeyFrameFitsLevel2 = 700000;
constexpr double kKeyFrameFitsAll = 200000;

TEST_F(FlowDecideTest, LevelDecisionsTakeTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::string mode;
    int level;
    double kfRef;
    Duration sinceChange;
    Duration queueing;  // delay − base
    double starve;
    double rate;  // decayed bytes per second
    int levelAfter;
  };
  const Case cases[] = {
      {"key frame too slow: to the level that fits", "auto", 1, kKeyFrameFitsLevel2, 2s, 0ms, 0, 0,
       2},
      {"too slow but just changed: held, and nothing else", "auto", 1, kKeyFrameFitsLevel2, 500ms,
       2s, 0, 0, 1},
      // Once the level fits, the queueing, starvation and improvement rules still run.
      {"fits, queueing over 1 s: one step worse", "auto", 2, kKeyFrameFitsLevel2, 2s, 1001ms, 0, 0,
       3},
      {"fits, queueing of exactly 1 s: kept", "auto", 2, kKeyFrameFitsLevel2, 2s, 1s, 0, 0, 2},
      {"fits, starved at 30 fps: the level whose frames fit", "auto", 2, kKeyFrameFitsLevel2, 2s,
       0ms, 7, 3e6, 4},
      {"unknown path, queueing over 1 s: one step worse", "auto", 1, 0, 2s, 1500ms, 0, 0, 2},
      {"queueing at level 4: nowhere to go", "auto", 4, 0, 2s, 1500ms, 0, 0, 4},
      {"steady 4 s with spare bandwidth: the best that fits", "auto", 3, kKeyFrameFitsAll, 4s, 0ms,
       0, 0, 0},
      {"steady 3 s only: kept", "auto", 3, kKeyFrameFitsAll, 3s, 0ms, 0, 0, 3},
      {"sending rate allows level 1 only", "auto", 3, kKeyFrameFitsAll, 5s, 0ms, 0, 200000, 1},
      {"sending rate allows nothing better", "auto", 3, kKeyFrameFitsAll, 5s, 0ms, 0, 1e6, 3},
      {"fluid never better than 3", "fluid", 4, kKeyFrameFitsAll, 5s, 0ms, 0, 0, 3},
      {"fluid: a key frame at 3 too slow to move up", "fluid", 4, 1.8e6, 5s, 0ms, 0, 0, 4},
      {"sharp does not adapt", "sharp", 0, kKeyFrameFitsLevel2, 5s, 2s, 7, 0, 0},
      {"light does not adapt", "light", 3, kKeyFrameFitsAll, 5s, 0ms, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    p.mode() = c.mode;
    p.level() = c.level;
    p.bw() = kBandwidth;
    p.kfRef() = c.kfRef;
    p.changed() = p.now() - c.sinceChange;
    p.baseCur() = 40ms;
    p.delay() = 40ms + c.queueing;
    p.starve() = c.starve;
    p.starveAt() = p.now();
    p.rate() = c.rate;
    p.rateAt() = p.now();
    p.sentFPS() = 30;
    p.decide();
    EXPECT_EQ(p.level(), c.levelAfter);
  }
}

TEST_F(FlowDecideTest, QueueingStepRestartsTheDelayFromTheBase) {
  fresh();
  p.baseCur() = 40ms;
  p.delay() = 2s;
  p.changed() = p.now() - 2s;
  p.decide();
  EXPECT_EQ(p.level(), 2);
  EXPECT_EQ(p.delay(), 40ms);
  EXPECT_EQ(p.changed(), p.now());
}

TEST_F(FlowDecideTest, StarvationStepPicksTheFittingLevelAndForgetsTheStarvation) {
  fresh();
  p.starve() = 7;
  p.starveAt() = p.now();
  p.changed() = p.now() - 2s;
  p.decide();  // no bandwidth estimate: one step
  EXPECT_EQ(p.level(), 2);
  EXPECT_EQ(p.starve(), 0);
  // At 60 fps starvation leaves the level alone (the cadence gives way first).
  fresh();
  p.fps() = 60;
  p.starve() = 7;
  p.starveAt() = p.now();
  p.decide();
  EXPECT_EQ(p.level(), 1);
}

TEST_F(FlowDecideTest, FitLevelScalesTheAverageFrameToThirtyFps) {
  struct Case {
    double bw;
    double rate;
    double frames;
    int level;
    int fit;
  };
  // 0.8 × 1 MB/s ÷ 30 = 26,667 bytes a frame.
  const Case cases[] = {
      {1e6, 1e6, 20, 1, 3},   // 50 kB at level 1: 37.5 kB at 2, 16 kB at 3
      {1e6, 4e6, 20, 1, 4},   // 200 kB: 64 kB at 3 is still too much
      {1e6, 7e5, 20, 1, 2},   // 35 kB: 26.25 kB at 2
      {1e6, 1e5, 20, 3, 4},   // from 3 the only step is 4
      {0, 1e6, 20, 1, 2},     // no estimate: one step
      {1e6, 1e6, 0.9, 1, 2},  // under one frame a second
      {1e6, 0, 20, 2, 3},     // nothing sent
  };
  for (const Case& c : cases) {
    fresh();
    p.bw() = c.bw;
    p.level() = c.level;
    p.rate() = c.rate;
    p.sentFPS() = c.frames;
    p.rateAt() = p.now();
    EXPECT_EQ(p.fitLevel(), c.fit) << c.bw << " " << c.rate << " " << c.frames;
  }
}

TEST_F(FlowDecideTest, BestLevelIsTheFirstWhoseKeyFrameFitsSixHundredMilliseconds) {
  struct Case {
    std::string mode;
    double bw;
    double kfRef;
    int level;
    int best;
  };
  const Case cases[] = {
      {"auto", 0, 200000, 2, 2},   {"auto", 1e6, 0, 2, 2},      {"auto", 1e6, 400000, 2, 0},
      {"auto", 1e6, 400001, 2, 1}, {"auto", 1e6, 600000, 0, 1}, {"auto", 1e6, 700000, 0, 2},
      {"auto", 1e6, 1.8e6, 0, 3},  {"auto", 1e6, 2.7e6, 0, 4},  {"auto", 1e6, 1e9, 0, 4},
      {"fluid", 1e9, 1, 4, 3},
  };
  for (const Case& c : cases) {
    fresh();
    p.mode() = c.mode;
    p.bw() = c.bw;
    p.kfRef() = c.kfRef;
    p.level() = c.level;
    EXPECT_EQ(p.bestLevel(), c.best) << c.mode << " " << c.bw << " " << c.kfRef;
  }
}

TEST_F(FlowDecideTest, SettlingLastsTheBasePlusTwoKeyFramesWithinHalfASecondAndThreeSeconds) {
  struct Case {
    double bw;
    double kfRef;
    Duration base;
    Duration span;
  };
  const Case cases[] = {
      {0, 0, 0ms, 1s},               // unknown: 1 s
      {1e6, 500000, 100ms, 1100ms},  // 100 ms + 2 × 500 ms
      {1e6, 100000, 50ms, 500ms},    // 250 ms clamped up
      {1e6, 5e6, 50ms, 3s},          // 10.05 s clamped down
      {1e-300, 5e6, 50ms, 3s},       // saturated, then clamped
  };
  for (const Case& c : cases) {
    fresh();
    p.bw() = c.bw;
    p.kfRef() = c.kfRef;
    p.baseCur() = c.base;
    EXPECT_FALSE(p.settling());  // neither a key frame nor a change yet
    p.kfAt() = p.now();
    clock.Advance(c.span - 1ns);
    EXPECT_TRUE(p.settling()) << c.span.count();
    clock.Advance(1ns);
    EXPECT_FALSE(p.settling()) << c.span.count();
    // A level change counts like a key frame.
    p.changed() = p.now();
    EXPECT_TRUE(p.settling());
  }
}

// An active flow, idle at `level` in auto mode, last sampled and changed `ago`.
void idleAt(flowTestPeer& p, int level, Duration ago) {
  p.level() = level;
  p.sampleAt() = p.now() - ago;
  p.changed() = p.now() - ago;
}

TEST_F(FlowDecideTest, IdleTicksProbeOneLevelBetterAfterAQuietSpell) {
  struct Case {
    const char* name;
    std::string mode;
    int level;
    Duration ago;
    bool unsampled;
    bool video;
    bool inFlight;
    bool probes;
  };
  const Case cases[] = {
      {"quiet for probeWait", "auto", 2, 10s, false, false, false, true},
      {"not quiet long enough", "auto", 2, 9999ms, false, false, false, false},
      {"never sampled", "auto", 2, 10s, true, false, false, false},
      {"already the best", "auto", 0, 10s, false, false, false, false},
      {"fluid's best is 3", "fluid", 3, 10s, false, false, false, false},
      {"fluid above 3", "fluid", 4, 10s, false, false, false, true},
      {"pinned mode", "light", 3, 10s, false, false, false, false},
      {"video", "auto", 2, 10s, false, true, false, false},
      {"frames in flight", "auto", 2, 10s, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    p.mode() = c.mode;
    idleAt(p, c.level, c.ago);
    if (c.unsampled) p.sampleAt() = instant{0};
    if (c.video) (void)f->setVideo(true, 1280 * 720);
    if (c.inFlight) (void)f->sent(1000, c.level, "", 0);
    const levelChoice got = f->current();
    EXPECT_EQ(p.probing(), c.probes);
    // The better level comes with a key frame, asked for once.
    EXPECT_EQ(got, (levelChoice{c.probes ? c.level - 1 : c.level, c.probes}));
    EXPECT_FALSE(f->current().keyframe);
  }
}

TEST_F(FlowDecideTest, NextLargeAcknowledgementJudgesTheProbe) {
  struct Case {
    const char* name;
    double kfRef;
    Duration probeWait;
    int levelAfter;
    Duration probeWaitAfter;
  };
  const Case cases[] = {
      {"kept", kKeyFrameFitsAll, 10s, 1, 10s},
      {"kept after a doubling", kKeyFrameFitsAll, 40s, 1, 10s},
      {"rolled back", kKeyFrameFitsLevel2, 10s, 2, 20s},
      {"rolled back, the wait capped", kKeyFrameFitsLevel2, 40s, 2, 60s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    idleAt(p, 2, 40s);
    p.probeWait() = c.probeWait;
    ASSERT_EQ(f->current().level, 1);
    ASSERT_TRUE(p.probing());
    p.kfRef() = c.kfRef;
    // A small frame says nothing about the probe.
    (void)f->sent(1000, 1, "", 0);
    clock.Advance(100ms);
    f->ack(p.seq());
    EXPECT_TRUE(p.probing());
    // 100,000 bytes in 100 ms: 1 MB/s.
    p.bw() = 0;
    (void)f->sent(100000, 1, "", 0);
    clock.Advance(200ms);
    f->ack(p.seq());
    EXPECT_DOUBLE_EQ(p.bw(), 1e6);
    EXPECT_FALSE(p.probing());
    EXPECT_EQ(p.level(), c.levelAfter);
    EXPECT_EQ(p.probeWait(), c.probeWaitAfter);
  }
}

TEST_F(FlowDecideTest, UnansweredProbeEndsAfterAMinute) {
  fresh();
  idleAt(p, 2, 10s);
  ASSERT_EQ(f->current().level, 1);
  clock.Advance(60s);
  EXPECT_EQ(f->current().level, 1);
  EXPECT_TRUE(p.probing());
  // Once it has ended, the quiet spell since the last sample allows the next probe at once.
  clock.Advance(1ns);
  EXPECT_EQ(f->current().level, 0);
  EXPECT_TRUE(p.probing());
}

// A flow whose tile conditions for 60 fps all hold: best level, bandwidth known and far from
// used, cheap captures, no queueing.
void goodForSixty(flowTestPeer& p) {
  p.level() = 0;
  p.bw() = 1e6;
  p.captureCost() = 10ms;
  p.baseCur() = 40ms;
  p.delay() = 40ms;
}

TEST_F(FlowDecideTest, SixtyFpsAfterConditionsHoldForHighWait) {
  fresh();
  goodForSixty(p);
  p.decide();
  EXPECT_EQ(p.goodSince(), p.now());
  clock.Advance(4s - 1ns);
  p.decide();
  EXPECT_EQ(p.fps(), 30);
  clock.Advance(1ns);
  p.decide();
  EXPECT_EQ(p.fps(), 60);
  EXPECT_EQ(p.highAt(), p.now());
  EXPECT_TRUE(f->cadenceChanged());
  EXPECT_EQ(f->cadence(), 60);

  // Leaving within 30 s doubles the next wait, up to 30 s; after 30 s it is 4 s again.
  const Duration waits[] = {8s, 16s, 30s, 30s};
  for (Duration expected : waits) {
    clock.Advance(1s);
    p.captureCost() = 25ms;
    p.decide();
    EXPECT_EQ(p.fps(), 30);
    EXPECT_EQ(p.highWait(), expected);
    EXPECT_EQ(p.goodSince(), instant{0});
    p.fps() = 60;
    p.highAt() = p.now();
    p.captureCost() = 10ms;
  }
  clock.Advance(30s);
  p.captureCost() = 25ms;
  p.decide();
  EXPECT_EQ(p.highWait(), 4s);
}

TEST_F(FlowDecideTest, TileCadenceConditions) {
  struct Case {
    const char* name;
    int fps;
    int level;
    Duration captureCost;
    Duration queueing;
    double rate;
    bool starved;
    bool good;
  };
  const Case cases[] = {
      {"all hold at 30", 30, 0, 10ms, 0ms, 0, false, true},
      {"not the best level", 30, 1, 10ms, 0ms, 0, false, false},
      {"capture cost unknown", 30, 0, 0ms, 0ms, 0, false, false},
      {"capture cost 20 ms", 30, 0, 20ms, 0ms, 0, false, true},
      {"capture cost over 20 ms", 30, 0, 21ms, 0ms, 0, false, false},
      {"queueing 59 ms at 30", 30, 0, 10ms, 59ms, 0, false, true},
      {"queueing 60 ms at 30", 30, 0, 10ms, 60ms, 0, false, false},
      {"rate 34 % at 30", 30, 0, 10ms, 0ms, 340000, false, true},
      {"rate 35 % at 30", 30, 0, 10ms, 0ms, 350000, false, false},
      {"starved", 30, 0, 10ms, 0ms, 0, true, false},
      {"queueing 119 ms at 60", 60, 0, 10ms, 119ms, 0, false, true},
      {"queueing 120 ms at 60", 60, 0, 10ms, 120ms, 0, false, false},
      {"rate 84 % at 60", 60, 0, 10ms, 0ms, 840000, false, true},
      {"rate 85 % at 60", 60, 0, 10ms, 0ms, 850000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    goodForSixty(p);
    p.mode() = "sharp";  // the level stays where the case puts it
    p.fps() = c.fps;
    p.level() = c.level;
    p.captureCost() = c.captureCost;
    p.delay() = 40ms + c.queueing;
    p.rate() = c.rate;
    p.rateAt() = p.now();
    if (c.starved) {
      p.starve() = 7;
      p.starveAt() = p.now();
    }
    p.decide();
    if (c.fps == 30) {
      EXPECT_EQ(p.goodSince() != instant{0}, c.good);
    } else {
      EXPECT_EQ(p.fps(), c.good ? 60 : 30);
    }
  }
}

TEST_F(FlowDecideTest, VideoCadenceNeedsTheModesBitrateAndAQuarterOfTheWait) {
  struct Case {
    std::string mode;
    std::int64_t kbps;
    Duration captureCost;
    bool good;
  };
  const Case cases[] = {
      {"auto", 4000, 10ms, true},   {"auto", 3999, 10ms, false}, {"fluid", 2000, 10ms, true},
      {"fluid", 1999, 10ms, false}, {"sharp", 8000, 14ms, true}, {"sharp", 7999, 10ms, false},
      {"auto", 5000, 15ms, false},  {"auto", 5000, 0ms, false},  {"light", 1500, 10ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.kbps));
    fresh();
    p.mode() = c.mode;
    (void)f->setVideo(true, 3840 * 2160);  // caps far above every case
    p.v().kbps = c.kbps;
    p.v().at = p.now();  // no growth
    p.captureCost() = c.captureCost;
    p.decide();
    clock.Advance(1s);  // a quarter of highWait
    p.decide();
    EXPECT_EQ(p.fps(), c.good ? 60 : 30);
  }
}

}  // namespace
}  // namespace vls::session
