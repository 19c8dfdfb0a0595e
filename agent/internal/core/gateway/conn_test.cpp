// The timing rules of the gateway connection: heartbeat interval, jitter, dead connection.
#include "agent/internal/core/gateway/conn.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

using namespace std::chrono_literals;

TEST(HeartbeatIntervalTest, OutsideFifteenToSixHundredSecondsIsSixtySeconds) {
  struct Case {
    uint32_t asked;
    base::Duration want;
  } cases[] = {{0, 60s}, {14, 60s}, {15, 15s}, {120, 120s}, {600, 600s}, {601, 60s}};
  for (const Case& c : cases) EXPECT_EQ(heartbeatInterval(c.asked), c.want) << c.asked;
}

TEST(JitterTest, DrawsWholeNanosecondsWithinATenthEitherSide) {
  // A scripted draw below the span comes back as it is: 0 is the low end, the span the high end.
  const base::Duration d = 60s;
  const int64_t span = base::Duration(66s - 54s).count() + 1;
  struct Case {
    uint64_t draw;
    base::Duration want;
  } cases[] = {{0, 54s}, {static_cast<uint64_t>(span - 1), 66s}, {6000000000, 60s}};
  for (const Case& c : cases) {
    base::FakeRandom random({c.draw});
    EXPECT_EQ(jitter(d, random), c.want) << c.draw;
  }
  // d/10 is rounded down to whole nanoseconds.
  base::FakeRandom random({0});
  EXPECT_EQ(jitter(base::Duration(19), random), base::Duration(18));
}

TEST(ConnectionDeadTest, DeadAfterTwiceTheIntervalPlusThirtySeconds) {
  EXPECT_FALSE(connectionDead(150s, 60s));
  EXPECT_TRUE(connectionDead(150s + 1ns, 60s));
  EXPECT_FALSE(connectionDead(60s, 15s));
  EXPECT_TRUE(connectionDead(61s, 15s));
}

}  // namespace
}  // namespace vls::core
