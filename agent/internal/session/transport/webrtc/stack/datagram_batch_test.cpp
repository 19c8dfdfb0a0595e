#include "agent/internal/session/transport/webrtc/stack/datagram_batch.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vls::session::webrtc {
namespace {

struct CountingQueue : DatagramQueue {
  int flushes = 0;
  void Flush() override { ++flushes; }
};

TEST(DatagramBatchTest, TheOutermostBatchFlushesEachDeferredQueueOnce) {
  auto a = std::make_shared<CountingQueue>();
  auto b = std::make_shared<CountingQueue>();
  EXPECT_FALSE(DatagramBatch::Open());
  {
    DatagramBatch outer;
    EXPECT_TRUE(DatagramBatch::Open());
    DatagramBatch::Defer(a);
    {
      DatagramBatch inner;
      DatagramBatch::Defer(a);
      DatagramBatch::Defer(b);
    }
    EXPECT_EQ(a->flushes, 0);  // the inner batch's close sends nothing
    EXPECT_EQ(b->flushes, 0);
  }
  EXPECT_FALSE(DatagramBatch::Open());
  EXPECT_EQ(a->flushes, 1);
  EXPECT_EQ(b->flushes, 1);
  // A later batch starts empty.
  { DatagramBatch again; }
  EXPECT_EQ(a->flushes, 1);
}

TEST(DatagramBatchTest, EachThreadsBatchIsItsOwn) {
  auto queue = std::make_shared<CountingQueue>();
  DatagramBatch mine;
  DatagramBatch::Defer(queue);
  std::thread([&] {
    EXPECT_FALSE(DatagramBatch::Open());
    DatagramBatch theirs;
    DatagramBatch::Defer(queue);
  }).join();
  // The other thread's batch flushed when it closed; this one is still open.
  EXPECT_EQ(queue->flushes, 1);
}

}  // namespace
}  // namespace vls::session::webrtc
