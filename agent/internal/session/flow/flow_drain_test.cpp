// The drain before the base round trip rises: when it starts, what it holds back, how long at
// most, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/flow/flow_peer_for_tests.hpp"
#include "agent/internal/session/flow/flow_rules.hpp"
#include "base/clock.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

TEST(MinimumRisingTest, OnlyABucketAboutToHandOnAMinimumWellAboveThePreviousOne) {
  struct Case {
    const char* what;
    Duration cur, prev, age;  // age: of the current bucket
    bool rising;
  };
  const Case cases[] = {
      {"no previous bucket", 200ms, Duration{0}, 9s, false},
      {"current bucket younger than 8 s", 200ms, 80ms, 8s - 1ns, false},
      {"from 8 s on", 200ms, 80ms, 8s, true},
      {"a bucket past 10 s that no sample has closed", 200ms, 80ms, 15s, true},
      {"20 ms above 80 ms: not more", 100ms, 80ms, 9s, false},
      {"just over 20 ms above 80 ms", 100ms + 1ns, 80ms, 9s, true},
      {"a quarter above 20 ms: not more", 25ms, 20ms, 9s, false},
      {"just over a quarter above 20 ms", 25ms + 1ns, 20ms, 9s, true},
      {"falling", 60ms, 80ms, 9s, false},
  };
  const instant now = std::chrono::hours(24 * 365 * 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(minimumRising(c.cur, c.prev, now - c.age, now), c.rising);
  }
  EXPECT_FALSE(minimumRising(200ms, 80ms, instant{0}, now)) << "an unset bucket";
}

class FlowDrainTest : public ::testing::Test {
 protected:
  // Active at 30 fps with a bandwidth that leaves room for a few small frames, the base filter
  // of small frames (or, with `large`, the estimate filter) holding `cur` in a bucket started
  // `age` ago and `prev` in the one before, and `frames` frames of 1,000 bytes in flight.
  void start(Duration cur, Duration prev, Duration age, int frames, bool large = false) {
    f = newFlow(clock);
    p = flowTestPeer(*f);
    p.active() = true;
    p.bw() = 10e6;
    (large ? p.estCur() : p.baseCur()) = cur;
    (large ? p.estPrev() : p.basePrev()) = prev;
    (large ? p.estAt() : p.baseAt()) = p.now() - age;
    for (int i = 0; i < frames; ++i) (void)f->sent(1000, 1, "", 0);
  }

  base::FakeClock clock{base::Time::Unix(1700000000)};
  std::unique_ptr<flow> f = newFlow(clock);
  flowTestPeer p{*f};
};

TEST_F(FlowDrainTest, StartsOnlyWhenTheBaseIsAboutToRiseAndFramesAreInFlight) {
  struct Case {
    const char* what;
    Duration cur, prev, age;
    int frames;
    bool large;
    Duration sinceLastDrain;  // zero: none before
    bool drains;
  };
  const Case cases[] = {
      {"small frames' base about to rise", 200ms, 80ms, 9s, 2, false, Duration{0}, true},
      {"one frame in flight", 200ms, 80ms, 9s, 1, false, Duration{0}, true},
      {"large frames' estimate about to rise", 200ms, 80ms, 9s, 2, true, Duration{0}, true},
      {"a drain 10 s ago", 200ms, 80ms, 9s, 2, false, 10s, true},
      {"a drain less than 10 s ago", 200ms, 80ms, 9s, 2, false, 10s - 1ns, false},
      {"nothing in flight", 200ms, 80ms, 9s, 0, false, Duration{0}, false},
      {"a young bucket", 200ms, 80ms, 7s, 2, false, Duration{0}, false},
      {"a base that stays", 90ms, 80ms, 9s, 2, false, Duration{0}, false},
      {"no previous bucket", 200ms, Duration{0}, 9s, 2, false, Duration{0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.cur, c.prev, c.age, c.frames, c.large);
    if (c.sinceLastDrain > Duration{0}) p.drainAt() = p.now() - c.sinceLastDrain;
    ASSERT_TRUE(p.room());
    EXPECT_EQ(f->canSend(), !c.drains);
    EXPECT_EQ(p.draining(), c.drains);
    EXPECT_EQ(f->stats().blockedTotal, c.drains ? 1 : 0);
    // Held back for a drain is not starved.
    EXPECT_EQ(p.starve(), 0);
  }
}

TEST_F(FlowDrainTest, EndsWithTheLastAcknowledgementAndStartsNoOtherFor10Seconds) {
  start(200ms, 80ms, 9s, 2);
  const std::int64_t last = p.seq();
  ASSERT_FALSE(f->canSend());
  clock.Advance(50ms);
  (void)f->ack(last - 1);
  EXPECT_FALSE(f->canSend()) << "one frame is still in flight";
  (void)f->ack(last);
  EXPECT_TRUE(f->canSend());
  EXPECT_FALSE(p.draining());
  // The next frame goes out into the empty path; the base still reads as rising, but the next
  // drain waits 10 s from the start of this one.
  (void)f->sent(1000, 1, "", 0);
  (void)f->sent(1000, 1, "", 0);
  p.baseCur() = 200ms;
  p.basePrev() = 80ms;
  p.baseAt() = p.now() - 9s;
  EXPECT_TRUE(f->canSend());
  clock.Advance(10s - 50ms);
  EXPECT_FALSE(f->canSend());
  EXPECT_TRUE(p.draining());
}

TEST_F(FlowDrainTest, LastsABaseRoundTripAnd100MillisecondsAtMost) {
  struct Case {
    Duration cur, prev;  // base() is the smaller
  };
  const Case cases[] = {{200ms, 80ms}, {600ms, 300ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prev.count());
    start(c.cur, c.prev, 9s, 3);
    ASSERT_FALSE(f->canSend());
    clock.Advance(c.prev + 100ms - 1ns);
    EXPECT_FALSE(f->canSend());
    clock.Advance(1ns);
    // No acknowledgement came: the frames are let through again, and no loss is declared.
    EXPECT_TRUE(f->canSend());
    EXPECT_FALSE(p.draining());
    EXPECT_EQ(f->stats().lostTotal, 0);
    EXPECT_EQ(p.marks().size(), 3u);
  }
}

TEST_F(FlowDrainTest, ResetForgetsADrain) {
  start(200ms, 80ms, 9s, 2);
  ASSERT_FALSE(f->canSend());
  f->reset();
  EXPECT_FALSE(p.draining());
  EXPECT_EQ(p.drainAt(), instant{0});
  EXPECT_TRUE(f->canSend());
}

}  // namespace
}  // namespace vls::session
