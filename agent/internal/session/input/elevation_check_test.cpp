/*
 * Runs the elevation check against a fake desktop and a fake clock. The fixture lays out windows,
 * processes and levels; each test changes them, sends messages through the predicate and looks at
 * the answer, at the points asked or at the number of integrity reads. That number is what tells a
 * cached answer from a fresh one.
 */
#include "agent/internal/session/input/elevation_check.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_desktop.hpp"

namespace vls::session {
namespace {

using platform::kIntegrityHigh;
using platform::kIntegrityLow;
using platform::kIntegrityMedium;

protocol::InputMessage Msg(std::string t, int64_t x = 0, int64_t y = 0) {
  protocol::InputMessage m;
  m.t = std::move(t);
  m.x = x;
  m.y = y;
  return m;
}

class ElevationCheckTest : public ::testing::Test {
 protected:
  ElevationCheckTest() {
    // An elevated window 7 (child 70) at (1919, 1079) in the capture area at (1920, 0), an
    // ordinary one 8 where the cursor is, the agent's own 9 in focus.
    windows_.at_point[{1920 + 1919, 1079}] = 70;
    windows_.ancestors[70] = 7;
    windows_.processes[7] = 700;
    windows_.integrity[700] = kIntegrityHigh;
    windows_.at_point[{5, 6}] = 8;
    windows_.processes[8] = 800;
    windows_.integrity[800] = kIntegrityLow;
    windows_.cursor = platform::ScreenPoint{5, 6};
    windows_.foreground = 9;
    windows_.processes[9] = windows_.own_pid;
  }

  // Own integrity is read in this call, so a test that changes it must do so first; changes to
  // windows and processes also take effect afterwards, except for cached answers.
  std::optional<ElevationPredicate> Make() {
    return NewElevationCheck(
        windows_,
        [] {
          return Area{1920, 0, 1920, 1080};
        },
        clock_);
  }

  platform::FakeWindowProcesses windows_;
  base::FakeClock clock_{base::Time::Unix(1714996800)};
};

TEST_F(ElevationCheckTest, TargetsByEventType) {
  auto higher = Make();
  ASSERT_TRUE(higher);
  EXPECT_TRUE((*higher)(Msg("pm", 65535, 65535)));
  // The far corner is the last pixel, not one past it: 1920 + 1919 = 3839 and 0 + 1079 = 1079.
  EXPECT_EQ(windows_.points_asked.back(), (platform::ScreenPoint{3839, 1079}));
  EXPECT_FALSE((*higher)(Msg("pb")));  // the cursor's window is low
  EXPECT_FALSE((*higher)(Msg("wh")));
  EXPECT_FALSE((*higher)(Msg("kd")));  // our own process
  EXPECT_FALSE((*higher)(Msg("tx")));
  EXPECT_FALSE((*higher)(Msg("rel")));
  windows_.foreground = 7;
  // Window 7 was cached as higher by the pointer move above, which reached it as the root of 70.
  EXPECT_TRUE((*higher)(Msg("ku")));
  windows_.foreground = 0;
  EXPECT_FALSE((*higher)(Msg("kd")));
  windows_.cursor.reset();
  EXPECT_FALSE((*higher)(Msg("pb")));
}

TEST_F(ElevationCheckTest, UnreadableIsHigherNoWindowOrProcessIsNot) {
  auto higher = Make();
  ASSERT_TRUE(higher);
  windows_.at_point[{1920, 0}] = 11;  // no ancestor: the window itself
  windows_.processes[11] = 1100;      // integrity unreadable
  EXPECT_TRUE((*higher)(Msg("pm", 0, 0)));
  // A new handle is needed here: the clock stands still, so window 11 would still be answered from
  // the cache.
  windows_.at_point[{1920, 0}] = 12;  // no process
  EXPECT_FALSE((*higher)(Msg("pm", 0, 0)));
  windows_.at_point.erase({1920, 0});  // no window at all
  EXPECT_FALSE((*higher)(Msg("pm", 0, 0)));
  windows_.processes[7] = 701;
  windows_.integrity[701] = kIntegrityMedium;  // equal is not higher
  EXPECT_FALSE(NewElevationCheck(
                   windows_,
                   [] {
                     return Area{1920, 0, 1920, 1080};
                   },
                   clock_)
                   .value()(Msg("pm", 65535, 65535)));
}

TEST_F(ElevationCheckTest, NoCheckWithoutOwnLevel) {
  windows_.own_integrity.reset();
  EXPECT_FALSE(Make());
}

TEST_F(ElevationCheckTest, CachesEachWindowForTwoSeconds) {
  auto higher = Make();
  ASSERT_TRUE(higher);
  EXPECT_TRUE((*higher)(Msg("pm", 65535, 65535)));
  EXPECT_EQ(windows_.IntegrityReads(), 1);
  windows_.integrity[700] = kIntegrityLow;
  // At 1999 ms the entry is still valid, so the lowered level goes unseen and no second read
  // happens.
  clock_.Advance(std::chrono::milliseconds(1999));
  EXPECT_TRUE((*higher)(Msg("pm", 65535, 65535)));
  EXPECT_EQ(windows_.IntegrityReads(), 1);
  // Now the age is exactly 2000 ms, which no longer counts as fresh.
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_FALSE((*higher)(Msg("pm", 65535, 65535)));
  EXPECT_EQ(windows_.IntegrityReads(), 2);
}

TEST_F(ElevationCheckTest, TheTwoHundredFiftyEighthWindowEmptiesTheCache) {
  windows_.foreground = 0;
  auto higher = Make();
  ASSERT_TRUE(higher);
  auto focus = [&](platform::WindowHandle w) {
    windows_.foreground = w;
    // Using the handle as process id gives each window a process of its own, so each first look
    // costs one read.
    windows_.processes[w] = static_cast<uint32_t>(w);
    windows_.integrity[static_cast<uint32_t>(w)] = kIntegrityLow;
    (*higher)(Msg("kd"));
  };
  for (platform::WindowHandle w = 1000; w < 1000 + 257; ++w) focus(w);
  EXPECT_EQ(windows_.IntegrityReads(), 257);
  // A hit returns before the size is tested, so a full cache is not emptied by it.
  focus(1000);  // still cached
  EXPECT_EQ(windows_.IntegrityReads(), 257);
  // The size is tested before the insert: 257 entries exceed 256, so the map is cleared and 5000
  // stored alone. That is read 258, and window 1000, now gone, needs read 259.
  focus(5000);  // the 258th: the cache is emptied first
  focus(1000);
  EXPECT_EQ(windows_.IntegrityReads(), 259);
}

}  // namespace
}  // namespace vls::session
