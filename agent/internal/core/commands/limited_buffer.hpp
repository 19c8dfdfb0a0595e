// The capture sink of a hidden process: one capped buffer for standard output and error.
//
// A program that prints without end must neither fill the agent's memory nor stall on a full
// pipe: what does not fit under the cap is dropped and the loss remembered, while every write
// still reports its whole length as written, so the writing process never sees a failure.
//
// Not synchronised: one writer at a time (the process's output thread), and the owner reads
// once that writer is done (after Process::WaitOutput).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::core {

// The cap of a command's captured output: 256 KiB.
inline constexpr size_t kOutputCap = 262144;

struct limitedBuffer {
  std::string buf;
  size_t max = kOutputCap;
  bool truncated = false;  // something was left out, even when nothing at all fitted

  // Appends as much of `data` as still fits under `max`; always returns data.size().
  size_t Write(std::string_view data);
};

}  // namespace vls::core
