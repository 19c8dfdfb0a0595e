// The flow's video bitrate and resolution, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/flow_peer_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kFullHD = std::int64_t{1920} * 1080;

class FlowVideoTest : public ::testing::Test {
 protected:
  // An active flow producing video of `pixels` in `mode`, with no queueing, no recent bitrate
  // change, no sending rate and no bandwidth sample: decisions neither cut nor grow.
  void video(std::string mode, std::int64_t pixels, std::int64_t kbps) {
    f = newFlow(clock);
    p = flowTestPeer(*f);
    p.active() = true;
    p.mode() = std::move(mode);
    (void)f->setVideo(true, pixels);
    p.v().kbps = kbps;
  }

  base::FakeClock clock{base::Time::Unix(1700000000)};
  std::unique_ptr<flow> f = newFlow(clock);
  flowTestPeer p{*f};
};

TEST_F(FlowVideoTest, SetVideoStartsAtThreeThousandAndKeepsTheBitrateAcrossStops) {
  EXPECT_EQ(f->setVideo(false, kFullHD), videoParams{});
  EXPECT_EQ(f->videoKbps(), 0);
  EXPECT_EQ(f->setVideo(true, kFullHD), (videoParams{true, false, 3000, 30}));
  p.v().kbps = 4500;
  p.fps() = 60;
  EXPECT_EQ(f->setVideo(false, kFullHD), videoParams{});
  EXPECT_FALSE(p.v().on);
  EXPECT_EQ(f->setVideo(true, 640 * 480), (videoParams{true, false, 4500, 60}));
  EXPECT_EQ(p.v().pixels, 640 * 480);
  // In "light" a start is at half resolution; a pending wish is forgotten.
  (void)f->setVideo(false, kFullHD);
  p.mode() = "light";
  p.v().halfAt = p.now();
  EXPECT_EQ(f->setVideo(true, kFullHD), (videoParams{true, true, 4500, 60}));
  EXPECT_EQ(p.v().halfAt, instant{0});
}

TEST_F(FlowVideoTest, MaxKbpsFollowsTheEncodedPixels) {
  struct Case {
    std::int64_t pixels;
    bool half;
    std::int64_t max;
  };
  const Case cases[] = {
      {kFullHD, false, 9953},
      {kFullHD, true, 2488},
      {640 * 480, false, 1500},                   // 1,474 raised to the floor
      {std::int64_t{7680} * 4320, false, 20000},  // 159,252 held at the ceiling
      {std::int64_t{1} << 40, false, 20000},      // 64-bit pixel products
      {0, false, 1500},
  };
  for (const Case& c : cases) {
    video("auto", c.pixels, 3000);
    p.v().half = c.half;
    EXPECT_EQ(p.maxKbps(), c.max) << c.pixels << (c.half ? " half" : " full");
  }
}

TEST_F(FlowVideoTest, BitrateIsCappedByPixelsBandwidthAndMode) {
  struct Case {
    const char* name;
    std::string mode;
    std::int64_t kbps;
    double bw;
    Duration sampleAge;
    std::int64_t after;
  };
  const Case cases[] = {
      {"pixels", "auto", 12000, 0, 0s, 9953},
      {"85 % of a fresh bandwidth sample", "auto", 9000, 1e6, 9s, 6800},
      {"a sample 10 s old caps nothing", "auto", 9000, 1e6, 10s, 9000},
      {"a tiny bandwidth caps at the floor", "auto", 9000, 10000, 1s, 300},
      {"light at 1,500", "light", 9000, 0, 0s, 1500},
      {"sharp like auto", "sharp", 9000, 1e6, 1s, 6800},
      {"never below the floor", "auto", 100, 0, 0s, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video(c.mode, kFullHD, c.kbps);
    if (c.mode == "light") p.v().half = false;  // the cap of light holds at full resolution too
    p.bw() = c.bw;
    if (c.bw > 0) p.sampleAt() = p.now() - c.sampleAge;
    p.decide();
    EXPECT_EQ(f->videoKbps(), c.after);
  }
}

TEST_F(FlowVideoTest, QueueingOrStarvationCutsThirtyPercentAtMostEvery400ms) {
  video("auto", kFullHD, 5000);
  p.baseCur() = 30ms;
  p.delay() = 151ms;  // 121 ms of queueing
  p.decide();
  EXPECT_EQ(f->videoKbps(), 3500);
  EXPECT_EQ(p.v().at, p.now());
  EXPECT_EQ(p.delay(), 30ms);  // measured afresh

  // Within 400 ms of the cut nothing more, however bad.
  p.delay() = 1s;
  clock.Advance(399ms);
  p.decide();
  EXPECT_EQ(f->videoKbps(), 3500);
  clock.Advance(1ms);
  p.decide();
  EXPECT_EQ(f->videoKbps(), 2450);

  // Starvation cuts as well, and is forgotten.
  p.delay() = 30ms;
  p.starve() = 7;
  p.starveAt() = p.now();
  clock.Advance(400ms);
  p.starveAt() = p.now();
  p.decide();
  EXPECT_EQ(f->videoKbps(), 1715);
  EXPECT_EQ(p.starve(), 0);

  // Exactly 120 ms of queueing is not congestion.
  p.delay() = 150ms;
  clock.Advance(1s);
  p.decide();
  EXPECT_EQ(f->videoKbps(), 1715);
}

TEST_F(FlowVideoTest, BitrateNeverFallsBelowThreeHundred) {
  video("auto", kFullHD, 20000);
  p.delay() = 1s;
  for (int i = 0; i < 40; ++i) {
    clock.Advance(400ms);
    p.delay() = 1s;
    p.decide();
    ASSERT_GE(f->videoKbps(), kMinVideoKbps);
  }
  EXPECT_EQ(f->videoKbps(), kMinVideoKbps);
}

TEST_F(FlowVideoTest, EmptyQueueGrowsTheBitrateTheEncoderUses) {
  struct Case {
    const char* name;
    Duration queueing;
    Duration sinceChange;
    double rate;  // bytes per second sent
    std::int64_t after;
  };
  const Case cases[] = {
      {"grows by a fifth plus 100", 0ms, 500ms, 150000, 3700},
      {"queueing of 40 ms", 40ms, 500ms, 150000, 3000},
      {"changed 499 ms ago", 0ms, 499ms, 150000, 3000},
      {"encoder under 40 % of the bitrate", 0ms, 1s, 149999, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video("auto", kFullHD, 3000);
    p.v().at = p.now() - c.sinceChange;
    p.delay() = c.queueing;
    p.rate() = c.rate;
    p.rateAt() = p.now();
    p.decide();
    EXPECT_EQ(f->videoKbps(), c.after);
  }
}

TEST_F(FlowVideoTest, ResolutionWishFollowsFullMinWithHysteresis) {
  // 1920 × 1080: fullMin 933; half below 653 (933 × 7 ÷ 10), full again from 1,212.
  struct Case {
    std::string mode;
    std::int64_t pixels;
    bool half;
    std::int64_t kbps;
    bool wish;
  };
  const Case cases[] = {
      {"auto", kFullHD, false, 652, true},
      {"auto", kFullHD, false, 653, false},
      {"auto", kFullHD, true, 1211, true},
      {"auto", kFullHD, true, 1212, false},
      {"fluid", kFullHD, false, 652, true},
      {"light", kFullHD, false, 1400, true},
      {"sharp", kFullHD, true, 300, false},
      // Small areas: fullMin is at least 600 (half below 420, full again from 780).
      {"auto", 640 * 480, false, 419, true},
      {"auto", 640 * 480, false, 420, false},
      {"auto", 640 * 480, true, 779, true},
      {"auto", 640 * 480, true, 780, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.kbps) + (c.half ? " half" : " full"));
    video(c.mode, c.pixels, c.kbps);
    p.v().half = c.half;
    p.decide();
    EXPECT_EQ(f->videoKbps(), std::max<std::int64_t>(c.kbps, 300));
    // A wish starts the wait; no wish clears it.
    EXPECT_EQ(p.v().halfAt != instant{0}, c.wish != c.half);
    EXPECT_EQ(p.v().half, c.half);
  }
}

TEST_F(FlowVideoTest, HalfAfterThreeSecondsOfWishFullAfterSix) {
  video("auto", kFullHD, 600);
  p.decide();
  clock.Advance(2999ms);
  p.decide();
  EXPECT_FALSE(p.v().half);
  // A decision without the wish restarts the wait.
  p.v().kbps = 700;
  p.decide();
  EXPECT_EQ(p.v().halfAt, instant{0});
  p.v().kbps = 600;
  clock.Advance(1ms);
  p.decide();
  clock.Advance(2999ms);
  p.decide();
  EXPECT_FALSE(p.v().half);
  clock.Advance(1ms);
  p.decide();
  EXPECT_TRUE(p.v().half);
  EXPECT_EQ(p.v().halfAt, instant{0});
  EXPECT_EQ(f->setVideo(true, kFullHD).half, true);

  // Back to full needs twice as long.
  p.v().kbps = 1300;
  p.decide();
  clock.Advance(5999ms);
  p.decide();
  EXPECT_TRUE(p.v().half);
  clock.Advance(1ms);
  p.decide();
  EXPECT_FALSE(p.v().half);
}

TEST_F(FlowVideoTest, VideoDecisionsRunInEveryModeAndLeaveTheTileLevelAlone) {
  for (const char* mode : {"auto", "fluid", "light", "sharp"}) {
    SCOPED_TRACE(mode);
    video(mode, kFullHD, 1400);
    p.level() = 2;
    p.changed() = p.now() - 10s;
    p.delay() = 2s;  // would make a tile flow one step worse
    p.decide();
    EXPECT_EQ(f->videoKbps(), 980);
    EXPECT_EQ(p.level(), 2);
  }
}

}  // namespace
}  // namespace vls::session
