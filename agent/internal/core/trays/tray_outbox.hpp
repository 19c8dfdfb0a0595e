// A tray's outgoing frames: a queue of 16 that the broker's callers fill from any task without
// ever waiting, drained in order by the tray's writer task.
//
// Thread safety: `give` from any thread; `take` from the writer alone; `close` from any thread.
// One small lock makes the closed flag and the queue's closing safe against the givers.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

#include "agent/internal/helpdesk/frames.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"

namespace vls::core {

inline constexpr size_t kTrayQueueFrames = 16;

class trayOutbox {
 public:
  // Queues `frame`, or drops it when the outbox is closed or full. Never blocks.
  void give(const helpdesk::Frame& frame);
  // The next frame, waiting for one; none once the outbox is closed.
  std::optional<helpdesk::Frame> take();
  // Later frames are dropped; `take` returns none. Any number of times.
  void close();

 private:
  std::mutex mu_;
  bool closed_ = false;
  base::Queue<helpdesk::Frame> queue_{kTrayQueueFrames};
};

}  // namespace vls::core
