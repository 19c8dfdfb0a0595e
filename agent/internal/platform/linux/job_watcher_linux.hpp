// The watcher of a kill-on-close job (processes.hpp): a fork of this process, in a process
// group of its own, reading the job's process groups from a socket. Told to forget the job, it
// ends without a signal; when the socket ends without that word (this process died, or closed the
// job without it), it kills every group it was given.
//
// Thread safety: one thread at a time (the job's lock).
#pragma once

#include <sys/types.h>

#include <memory>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

class JobWatcher {
 public:
  static base::Result<std::unique_ptr<JobWatcher>> Start();
  // Tells the watcher to forget the job, and lets it end.
  ~JobWatcher();
  JobWatcher(const JobWatcher&) = delete;
  JobWatcher& operator=(const JobWatcher&) = delete;

  base::Error Watch(pid_t group);

 private:
  JobWatcher(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  int fd_;
};

}  // namespace vls::platform
