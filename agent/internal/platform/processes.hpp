// Child processes and jobs, as Windows starts them: a program, a raw command line, creation
// flags; a job object holding a process tree that is terminated as one.
//
// The program receives the command line as one string and splits it itself (command_line.hpp);
// on Linux the backend splits it with those rules into the argv the program sees, and argv[0] is
// the program name of the line.
//
// Exit codes are 32-bit unsigned values, as Windows reports them. On Linux an exit status is its
// code (0 to 255). A process ended by Process::Terminate or Job::Terminate reports the code given
// to that call. A process killed by a signal from elsewhere reports the code Windows gives the
// nearest failure:
//   SIGINT                  0xC000013A  STATUS_CONTROL_C_EXIT
//   SIGSEGV, SIGBUS         0xC0000005  STATUS_ACCESS_VIOLATION
//   SIGILL                  0xC000001D  STATUS_ILLEGAL_INSTRUCTION
//   SIGFPE                  0xC0000094  STATUS_INTEGER_DIVIDE_BY_ZERO
//   SIGABRT                 3           the C runtime's abort()
//   any other (SIGKILL...)  1           what TerminateProcess from another program usually gives
//
// Linux backend: processes are started with posix_spawn. A job is a set of process groups: each
// process started into a job leads a new group, set by posix_spawn before the program runs, so
// everything it starts is in the job from its first instruction; terminating the job sends
// SIGKILL to each of its groups. A descendant that leaves its group (setsid, setpgid) leaves the
// job, as a process breaking away from a Windows job does. The backend reaps only its own
// children, by pid: nothing else in the program may reap children it did not start (no
// waitpid(-1), no SIGCHLD set to SIG_IGN).
//
// Linux backend, exit codes beyond 255: the programs the agent drives on Windows (cmd.exe,
// powershell.exe, installers) may end with any 32-bit code, which a Linux exit status cannot
// carry, so the stand-ins that replace them in tests report it another way. Every process
// the backend starts finds in its environment VLS_EXIT_CODE_FD, the number of a descriptor open
// for writing (appended to StartRequest::environment when that is given, replacing any
// inherited value). A process that exits normally (not killed by a signal) after writing one
// number there, decimal or 0x hexadecimal with white space around it allowed (at most a few
// bytes are read: `printf '%s\n' 0xC0000005 >&$VLS_EXIT_CODE_FD; exit 0`), reports that number as
// its exit code; anything else written there is ignored and the mapping above holds. The
// descriptor is read once, without waiting, when the process has ended: a descendant that
// inherited it and keeps it open never delays the end, and what it writes later is lost. A
// descendant writing there before the end would mix its report with its parent's, so a stand-in
// that starts other programs itself should close the descriptor for them (`3>&-` in sh).
//
// Thread safety: every method of Processes, Process and Job may be called from any thread, at
// the same time as the others (one thread waiting while another terminates, for instance).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::platform {

// Creation flags, with the values of CreateProcess.
struct CreationFlags {
  // Started suspended: the program runs nothing until Process::Resume. Linux: the child waits
  // on a pipe before it executes the program, and leads a process group of its own (so that it
  // may join a job later); when this process ends first, the child ends without running it.
  static constexpr uint32_t kSuspended = 0x00000004;
  // The process leads a new process group (Linux: its own process group).
  static constexpr uint32_t kNewProcessGroup = 0x00000200;
  // Below-normal priority class (Linux: nice 10, or the caller's when it is already lower).
  static constexpr uint32_t kBelowNormalPriority = 0x00004000;
  // No console window (Linux: nothing to do).
  static constexpr uint32_t kNoWindow = 0x08000000;
};

// Exit codes that Windows defines and the mapping above uses.
inline constexpr uint32_t kStatusControlCExit = 0xC000013A;
inline constexpr uint32_t kStatusAccessViolation = 0xC0000005;
inline constexpr uint32_t kStatusIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kStatusIntegerDivideByZero = 0xC0000094;

// Receives what the process writes to its standard output and error, in order, as it comes.
// Called on a thread of the process's own; never after Process::WaitOutput has returned or the
// Process has been destroyed. It must not block for long (the process stalls while it does) and
// must not call WaitOutput or destroy the Process.
using OutputSink = std::function<void(std::string_view chunk)>;

class Job;
class Token;

// A program written to disk and then started exactly as it was checked, made by
// Processes::CreateProgramFile: written through this handle, sealed, read back through it (a
// check of its bytes), then started with StartRequest::program while the handle lives.
//
// Once sealed, what the handle reads is what a start runs, whatever happens to the path:
//   Linux: the reading handle is opened from the writing one (no path lookup), and the
//     program is started from that handle (/proc/self/fd), so a file put at the path after the
//     seal never runs. The caller keeps the file in a folder only it may write to, which shuts
//     out writing to it.
//   Windows: sealing closes the writing handle and opens the path again for reading, sharing
//     reading only: until the handle is destroyed nobody can open the file for writing, delete
//     it or rename it, and the start runs it by its path while the handle is held.
// Methods are called from one thread at a time.
class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  // Appends `data` (before Seal only).
  virtual base::Error Write(std::string_view data) = 0;
  // Ends the writing (a close failure is returned): from here on Read reads the file from its
  // start, and Write fails.
  virtual base::Error Seal() = 0;
  // Fills the front of `buffer` with the next bytes (after Seal); 0 at the end.
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
  virtual const std::filesystem::path& Path() const = 0;
};

struct StartRequest {
  // The program to run (CreateProcess's lpApplicationName). Empty: the program name of the
  // command line, looked up in PATH when it holds no slash.
  std::filesystem::path application;
  // The raw command line, program name first, passed to the program as it is. Empty: the
  // application alone (BuildCommandLine of its path).
  std::string command_line;
  // The working directory; empty: the caller's.
  std::filesystem::path working_directory;
  // The environment block, "NAME=value" entries; nullopt: the caller's environment.
  std::optional<std::vector<std::string>> environment;
  // CreationFlags values, combined with `|`. Flags not listed there are ignored.
  uint32_t creation_flags = 0;
  // The main window hidden (STARTF_USESHOWWINDOW with SW_HIDE). Linux: nothing to do.
  bool hidden_window = false;
  // Standard output and error, both, go here through one pipe; empty: they are discarded.
  // Standard input is always closed (Linux: /dev/null).
  OutputSink output;
  // The job the process belongs to from its start; null: none. The job may be destroyed
  // before the process.
  Job* job = nullptr;
  // The user the process runs as (CreateProcessAsUserW with this primary token), with that
  // user's session; null: the caller's. Linux: a token of the Linux tokens backend; when the
  // caller is root the child takes the token's uid and gid (and no supplementary groups)
  // before it runs anything, otherwise it keeps the caller's uid. Either way the platform
  // records the process's session and identity (tokens.hpp), which ProcessToken and
  // ProcessSessionId then report.
  const Token* token = nullptr;
  // The window station and desktop the process starts on ("winsta0\\default"); empty: the
  // caller's. Linux: given to the child as VLS_DESKTOP, its starting desktop (desktops_linux.hpp),
  // and recorded with the process's identity when a token is given.
  std::string desktop;
  // A sealed program file of this backend's CreateProgramFile, run in place of `application`
  // (see ProgramFile); null: none. It must live until Start has returned.
  const ProgramFile* program = nullptr;
};

// A started process. Destroying the handle neither waits for the process nor ends it (the
// process runs on; the Linux backend reaps it in the background), but it stops the capture of
// its output.
class Process {
 public:
  virtual ~Process() = default;

  virtual uint32_t Id() const = 0;

  // Blocks until the process has ended and returns its exit code, or returns ctx.Err() when
  // `ctx` is done first (the process runs on). May be called again, and from several threads.
  virtual base::Result<uint32_t> Wait(const base::Context& ctx) = 0;
  // The exit code once the process has ended; nullopt while it runs. Never blocks.
  virtual std::optional<uint32_t> ExitCode() = 0;
  // Ends the process (not its children) with `exit_code`. A process that has already ended
  // is left as it is, with its own code, and this returns no error.
  virtual base::Error Terminate(uint32_t exit_code) = 0;

  // Waits until every writer has closed the output pipe (the process and any descendant that
  // inherited it) or `ctx` is done, then stops the capture: after it returns the sink is never
  // called again. Returns ctx.Err() when the context cut the capture short, no error otherwise
  // (and at once when no output was asked for).
  virtual base::Error WaitOutput(const base::Context& ctx) = 0;

  // Lets a process started with CreationFlags::kSuspended run (ResumeThread of its main
  // thread); nothing for one that runs already. Linux: the program is executed now, and a
  // program that cannot be executed is this call's error (the child then ends with code 1).
  virtual base::Error Resume() { return ErrNotSupported; }
};

// A job object: a set of processes terminated as one. Destroying the handle leaves the
// processes running, unless the job is set to kill on close.
//
// Linux backend, kill on close: a watcher process (a fork of this one, in a process group of
// its own) holds the read end of a pipe on which the job's groups are written as they join.
// Destroying the handle terminates the job (code 1) and tells the watcher to forget it; when
// this process dies instead, the watcher reads the end of the pipe and kills every group.
class Job {
 public:
  virtual ~Job() = default;
  // Ends every process of the job, descendants included, with `exit_code`. No error when the
  // job is empty or its processes have ended.
  virtual base::Error Terminate(uint32_t exit_code) = 0;
  // Puts a running process into the job (AssignProcessToJobObject); what it starts from then
  // on is in it too. Linux: only a process that leads a process group of its own and was
  // started by this backend (suspended, or with kNewProcessGroup): else ErrAccessDenied.
  virtual base::Error Add(Process& process) {
    (void)process;
    return ErrNotSupported;
  }
  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE as the only limit (extended limit information): the
  // end of the last handle, this process's death included, ends every process of the job.
  virtual base::Error SetKillOnClose() { return ErrNotSupported; }
};

class Processes {
 public:
  virtual ~Processes() = default;

  // A new, empty job with no limits.
  virtual base::Result<std::unique_ptr<Job>> CreateJob() = 0;

  // Starts the process of `request`. A missing program is ErrNotExist, one that may not be run
  // ErrAccessDenied; with a job, the process is in it before it runs anything.
  virtual base::Result<std::unique_ptr<Process>> Start(const StartRequest& request) = 0;

  // Waits until the process `id` (any process, not only a child of this one) has ended, or
  // `limit` has passed. An id of 0, or a process that cannot be opened (already gone, or not
  // ours to watch), returns at once; the outcome is not reported. Linux: pidfd_open and poll;
  // Windows: OpenProcess with SYNCHRONIZE and WaitForSingleObject.
  virtual void WaitForExit(uint32_t id, base::Duration limit) {
    (void)id;
    (void)limit;
  }

  // Creates the program file `path`, or empties it, with mode 0700 (Linux); its folder must
  // exist. A path that names a symbolic link is refused (Linux). ErrNotSupported by a backend
  // that cannot start programs from such a file.
  virtual base::Result<std::unique_ptr<ProgramFile>> CreateProgramFile(
      const std::filesystem::path& path) {
    (void)path;
    return base::Fail(ErrNotSupported);
  }
};

}  // namespace vls::platform
