/*
 * Checks on a single thread the outbox's order, its limit and what a close leaves to be taken.
 */
#include "agent/internal/core/trays/tray_outbox.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

helpdesk::Frame numbered(int n) {
  helpdesk::Frame f;
  f.Type = std::string(helpdesk::kFrameRead);
  f.Read = std::to_string(n);
  return f;
}

TEST(TrayOutboxTest, SixteenFramesWaitInOrderAndLaterOnesAreDropped) {
  trayOutbox outbox;
  for (int i = 1; i <= 20; ++i) outbox.give(numbered(i));
  for (int i = 1; i <= 16; ++i) {
    std::optional<helpdesk::Frame> f = outbox.take();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Read, std::to_string(i));
  }
  // Frames 17 to 20 were dropped, not delayed, so 21 is next in the now empty queue.
  outbox.give(numbered(21));
  outbox.close();
  outbox.give(numbered(22));  // after the close: dropped
  std::optional<helpdesk::Frame> last = outbox.take();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Read, "21");
  EXPECT_FALSE(outbox.take());
  // A repeated close must do no harm.
  outbox.close();
}

}  // namespace
}  // namespace vls::core
