// The process runner shared by every executor that starts a program (scripts, the Windows
// Update scripts, winget, uninstallers): a job for the whole process tree, a time limit, one
// capped buffer for standard output and error, and the output decoded into UTF-8.
//
// runHidden, step by step:
//   1. creates an empty job; failure: FAILED, -1, "Préparation impossible : " + reason;
//   2. starts `program` hidden (CREATE_NO_WINDOW only), in `dir`, inside the job from its first
//      instruction, its output into a limitedBuffer of 256 KiB; with `rawCommandLine` not empty
//      that line is passed as it is, otherwise the line is built from the program and `args`
//      with the Windows quoting rules; failure: FAILED, -1, "Lancement impossible : " + reason;
//   3. waits for the first of: the process's end; `limit`; the end of `ctx` (the service
//      stops). On the limit or the stop the whole job is terminated with exit code 1 and the
//      process itself too (should it not be in the job, it must still end: the runner never
//      hangs on a process it cannot stop), and the error text is
//      "Durée maximale dépassée (5m0s) : exécution arrêtée." (the limit as Go writes a
//      duration) or "Agent arrêté pendant l'exécution.";
//   4. once the process has ended, collects its output for at most `outputDrain` more (a
//      descendant that keeps the output open does not hold the result back);
//   5. the outcome: output decoded (decodeOutput), truncated when the buffer dropped anything,
//      exit code the process's (a 32-bit Windows code as a signed number; 1 after a
//      termination; -1 when none is known); FAILED with the text of step 3 after a limit or a
//      stop; FAILED with the wait's own error when waiting failed otherwise (these three with
//      `stopped` set); SUCCEEDED when the
//      code is 0; else FAILED, "Code de sortie <code>.". The output and the exit code are kept
//      in every case. No after-action.
//
// A descendant still running when the process ends normally is left running, as Windows leaves
// the processes of a job whose handle is closed.
//
// Blocking: runs on the caller's thread (the command runner's task) until the process has
// ended and its output is collected; the limit and the drain are timed on `clock`.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/platform/code_pages.hpp"
#include "agent/internal/platform/processes.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/time.hpp"

namespace vls::core {

// How long the output is still collected after the process has ended.
inline constexpr base::Duration kOutputDrain = std::chrono::seconds(5);

// What starting a hidden process needs. Plain value; both pointers are required, `clock` must
// outlive every run (the limit and the drain are timed on it).
struct processDeps {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::CodePages> codePages;
  const base::Clock* clock = &base::SystemClock();
  base::Duration outputDrain = kOutputDrain;
};

cmdOutcome runHidden(const processDeps& deps, const base::Context& ctx, base::Duration limit,
                     const std::filesystem::path& dir, const std::filesystem::path& program,
                     const std::string& rawCommandLine, const std::vector<std::string>& args);

// "Durée maximale dépassée (<limit>) : exécution arrêtée."
std::string timeLimitText(base::Duration limit);

inline constexpr const char* kStoppedText = "Agent arrêté pendant l'exécution.";

}  // namespace vls::core
