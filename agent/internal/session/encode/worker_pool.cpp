#include "agent/internal/session/encode/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace vls::session {

int workerCount(std::uint32_t logicalProcessors) {
  return static_cast<int>(std::clamp<std::uint32_t>(logicalProcessors, 2, 9) - 1);
}

// One batch, owned by the stack of its caller. Helpers join it under the pool's lock while it is
// pending; the caller takes it off the pending list once its own share is done, so no helper
// joins late, then waits until the helpers that joined have left: past that, nothing touches
// the batch any more.
struct WorkerPool::Batch {
  Batch(Trampoline c, void* f, int n, int helpers)
      : call(c), fn(f), jobs(n), helpersWanted(helpers) {}

  const Trampoline call;
  void* const fn;
  const int jobs;
  const int helpersWanted;
  int helpersJoined = 0;  // under mu_
  int helpersActive = 0;  // under mu_
  std::condition_variable left;
  std::atomic<int> next{0};

  void work(int slot) {
    for (int i = next.fetch_add(1, std::memory_order_relaxed); i < jobs;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      call(fn, i, slot);
    }
  }
};

WorkerPool::WorkerPool(int workers) : workers_(std::max(workers, 1)) {
  threads_.reserve(static_cast<std::size_t>(workers_ - 1));
  for (int i = 1; i < workers_; ++i) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::runBatch(int jobs, Trampoline call, void* fn) {
  Batch batch(call, fn, jobs, std::min(jobs, workers_) - 1);
  if (batch.helpersWanted > 0) {
    {
      std::lock_guard lock(mu_);
      pending_.push_back(&batch);
    }
    if (batch.helpersWanted == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }
  if (batch.helpersWanted == 0) return batch.work(0);
  // The helpers hold the batch until they leave it, even when a job of the caller throws.
  std::exception_ptr thrown;
  try {
    batch.work(0);
  } catch (...) {
    thrown = std::current_exception();
  }
  {
    std::unique_lock lock(mu_);
    std::erase(pending_, &batch);
    batch.left.wait(lock, [&] { return batch.helpersActive == 0; });
  }
  if (thrown) std::rethrow_exception(thrown);
}

void WorkerPool::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    Batch& batch = *pending_.front();
    const int slot = ++batch.helpersJoined;
    ++batch.helpersActive;
    if (batch.helpersJoined == batch.helpersWanted) pending_.erase(pending_.begin());
    lock.unlock();
    batch.work(slot);
    lock.lock();
    // Notified under the lock: the caller cannot wake, return and free the batch before the
    // lock is released.
    if (--batch.helpersActive == 0) batch.left.notify_one();
  }
}

namespace {

std::atomic<int> configuredWorkers{0};

}  // namespace

int processWorkers() {
  const int w = configuredWorkers.load(std::memory_order_acquire);
  return w > 0 ? w : 1;
}

void startWorkers(const platform::SystemInfo& info) {
  int unset = 0;
  configuredWorkers.compare_exchange_strong(unset, workerCount(info.LogicalProcessorCount()),
                                            std::memory_order_acq_rel);
}

WorkerPool& processPool() {
  // Never destroyed: jobs may still be run by threads that outlive static destruction.
  static WorkerPool* const pool = [] {
    int unset = 0;
    // From here on the count is fixed: a late startWorkers changes nothing.
    configuredWorkers.compare_exchange_strong(unset, 1, std::memory_order_acq_rel);
    return new WorkerPool(processWorkers());
  }();
  return *pool;
}

}  // namespace vls::session
