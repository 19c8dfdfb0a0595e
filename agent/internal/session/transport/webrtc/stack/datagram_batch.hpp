// Datagrams that a thread sends while a batch is open on it go out together when its outermost
// batch closes: in one system call where the platform can send several at once, rather than
// one call (and one wake-up of the receiver) each. The event loop opens a batch around each of
// its iterations and a data channel around each message, so that the packets released by a run
// of acknowledgements, or by one frame, leave in one go.
#pragma once

#include <memory>

namespace vls::session::webrtc {

// What holds a peer's datagrams until a batch closes.
class DatagramQueue {
 public:
  virtual ~DatagramQueue() = default;
  // Sends whatever is queued, from whichever thread queued it.
  virtual void Flush() = 0;
};

class DatagramBatch {
 public:
  DatagramBatch();
  // The outermost batch of the thread flushes every queue deferred to it.
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Whether a batch is open on the calling thread.
  static bool Open();
  // Flushes `queue` when the calling thread's outermost batch closes (once, however often it is
  // deferred). Only while a batch is open.
  static void Defer(std::shared_ptr<DatagramQueue> queue);
};

}  // namespace vls::session::webrtc
