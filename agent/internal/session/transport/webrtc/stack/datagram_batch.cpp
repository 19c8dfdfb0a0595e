#include "agent/internal/session/transport/webrtc/stack/datagram_batch.hpp"

#include <algorithm>
#include <vector>

namespace vls::session::webrtc {
namespace {

struct ThreadBatch {
  int depth = 0;
  std::vector<std::shared_ptr<DatagramQueue>> deferred;
};

thread_local ThreadBatch this_thread_batch;

}  // namespace

DatagramBatch::DatagramBatch() { ++this_thread_batch.depth; }

DatagramBatch::~DatagramBatch() {
  ThreadBatch& batch = this_thread_batch;
  if (--batch.depth > 0) return;
  // With the batch closed, nothing a flush sends is deferred again: the list stays as it is.
  for (const auto& queue : batch.deferred) queue->Flush();
  batch.deferred.clear();
}

bool DatagramBatch::Open() { return this_thread_batch.depth > 0; }

void DatagramBatch::Defer(std::shared_ptr<DatagramQueue> queue) {
  auto& deferred = this_thread_batch.deferred;
  if (std::find(deferred.begin(), deferred.end(), queue) == deferred.end()) {
    deferred.push_back(std::move(queue));
  }
}

}  // namespace vls::session::webrtc
