// The persistent worker pool that runs the parallel parts of encoding a frame: the JPEG bands
// and the tile hashing of the tiler, and the chunks of the NV12 conversion.
//
// A pool of W workers is W - 1 threads started when it is made, plus the calling thread, which
// works too. A batch of n jobs is run by up to min(n, W) workers, each taking the next job index
// from the batch's atomic counter until none is left; the caller returns when every job of its
// own batch is done, whatever other batches the pool runs at the same time. No thread is made
// per batch, and a batch of zero jobs (or one run by the caller alone) touches no thread.
//
// Threads: `run` may be called from any number of threads at once; a job must not call `run`
// on the same pool (its caller would wait for workers that wait for it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "agent/internal/platform/system_info.hpp"

namespace vls::session {

// The worker count of a machine: one less than its logical processors, at least 1 and at most 8
// (so 1 for one or two processors, 8 from nine on).
int workerCount(std::uint32_t logicalProcessors);

class WorkerPool {
 public:
  // A pool of `workers` workers (values below 1 count as 1): workers - 1 threads, started now.
  explicit WorkerPool(int workers);
  // Stops and joins the threads; no batch may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int workers() const { return workers_; }

  // Runs job(index, slot) for every index in [0, jobs) and returns when all are done. `slot`
  // tells the workers of this batch apart: 0 for the caller, 1 .. min(jobs, W) - 1 for the
  // threads that joined it, so that per-worker state can be kept in an array of min(jobs, W)
  // (or W) entries. Jobs should not throw: an exception from a job on the caller's thread ends
  // the batch (jobs not yet taken are not run) and is rethrown once the threads that joined it
  // have left it; one on a pool thread ends the process, as in any thread.
  template <typename Job>
  void run(int jobs, Job&& job) {
    if (jobs <= 0) return;
    using Fn = std::remove_reference_t<Job>;
    runBatch(
        jobs, [](void* fn, int index, int slot) { (*static_cast<Fn*>(fn))(index, slot); }, &job);
  }

 private:
  struct Batch;
  using Trampoline = void (*)(void* fn, int index, int slot);

  void runBatch(int jobs, Trampoline call, void* fn);
  void serve();

  const int workers_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Batch*> pending_;  // batches that still take helpers, oldest first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's worker count W, from the processors of the machine: set once by startWorkers
// (the program calls it at start with the platform's facts); 1 until then.
int processWorkers();

// Sets the process's worker count from `info` (workerCount of its logical processors). Only
// the first call counts, and only before the process pool is made; later calls change nothing.
void startWorkers(const platform::SystemInfo& info);

// The process's one pool, made at first use with processWorkers() workers and kept until the
// process ends.
WorkerPool& processPool();

}  // namespace vls::session
