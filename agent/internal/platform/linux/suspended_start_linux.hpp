// A child started suspended (processes.hpp, CreationFlags::kSuspended): forked by hand rather
// than spawned, it sets itself up as posix_spawn would (descriptors, signals, group, identity,
// working directory), then waits on a gate pipe before it executes the program. Opening the
// gate lets it run; the end of the gate without a byte (this process died) makes it exit with
// code 1 without running anything.
//
// Only async-signal-safe calls run in the child between the fork and the exec: everything it
// uses is prepared here, in the parent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

struct GatedChild {
  std::string program;  // the path executed (searched in PATH when `search_path`)
  bool search_path = false;
  std::vector<char*> argv;  // null-terminated, pointing into the caller's strings
  std::vector<char*> envp;  // likewise
  // Descriptors the child gets: standard output and error (-1: /dev/null), the exit-code
  // pipe's write end at `exit_code_fd_number`, a program file at `program_fd_number` (-1:
  // none). Every other descriptor from `first_closed` up is closed at the exec.
  int output_fd = -1;
  int exit_code_fd = -1;
  int exit_code_fd_number = 3;
  int program_fd = -1;
  int program_fd_number = 4;
  int first_closed = 4;
  std::string working_directory;                    // empty: the caller's
  std::optional<std::pair<uid_t, gid_t>> identity;  // taken before anything runs (root only)
  int nice = -1;                                    // -1: unchanged
};

// The child's gate and the report of its exec, both owned by the caller once started.
struct GatedStart {
  pid_t pid = -1;
  int gate_fd = -1;        // write one byte to let it run, then close
  int exec_error_fd = -1;  // read after the gate opened: an errno on failure, EOF on success
};

base::Result<GatedStart> StartGated(const GatedChild& child);

// Opens the gate of a started child and waits for its exec: 0, or the errno of the failure.
// Closes both descriptors.
int OpenGate(int& gate_fd, int& exec_error_fd);

}  // namespace vls::platform
