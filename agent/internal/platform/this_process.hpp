// The running process itself: its executable, its rights, its priority, its console and its
// interrupt.
//
// Thread safety: any thread. The InterruptWatch is made and destroyed on one thread; its
// context may be read from any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"

namespace vls::platform {

// While it lives, the interrupt of the process (Ctrl+C or Ctrl+Break of its console; on Linux
// SIGINT and SIGTERM, the stop request of a terminal or supervisor) ends `context()` instead of
// the process. Destroying it gives the interrupt its previous handling back.
class InterruptWatch {
 public:
  virtual ~InterruptWatch() = default;
  virtual const base::Context& context() const = 0;
};

class ThisProcess {
 public:
  virtual ~ThisProcess() = default;

  // The full path of the running executable (GetModuleFileName).
  virtual base::Result<std::filesystem::path> ExecutablePath() const = 0;
  // This process's id (GetCurrentProcessId).
  virtual uint32_t ProcessId() const = 0;
  // Whether the process runs with an administrator's elevated token (Linux: effective user
  // root).
  virtual bool IsElevated() const = 0;
  // Lowers the process to below-normal priority; a failure changes nothing.
  virtual void LowerPriority() const = 0;
  // Attaches the process to its parent's console and sends standard output and error there
  // when there is one; true when the process then writes to a console window. On Linux the
  // process already has its parent's streams: true when standard error is a terminal.
  virtual bool AttachParentConsole() const = 0;
  // Starts watching the interrupt (see InterruptWatch); one watch at a time.
  virtual std::unique_ptr<InterruptWatch> WatchInterrupt() const = 0;
  // Starts `program` with `parameters` (its command line after the program, quoted by the
  // Windows rules) under an administrator's elevated token: the shell's "runas" verb, which asks
  // the user's consent; no working directory, the normal show state, and no wait for it. A
  // refused consent is a SystemError with kErrorCancelled; other failures carry the shell's
  // code. Linux has no consent prompt (elevation there is being root): ErrNotSupported.
  virtual base::Error StartElevated(const std::filesystem::path& program,
                                    const std::string& parameters) const = 0;
};

}  // namespace vls::platform
