#include "agent/internal/core/commands/hidden_process.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "agent/internal/core/commands/limited_buffer.hpp"
#include "agent/internal/core/commands/output_decoding.hpp"
#include "agent/internal/platform/command_line.hpp"

namespace vls::core {
namespace {

// The exit code given to every process of a tree that is stopped.
constexpr uint32_t kTerminatedExitCode = 1;

cmdOutcome failedWith(std::string_view prefix, const base::Error& err) {
  return failed(std::string(prefix) + err.message());
}

base::Result<std::string> commandLineOf(const std::filesystem::path& program,
                                        const std::string& rawCommandLine,
                                        const std::vector<std::string>& args) {
  if (!rawCommandLine.empty()) return rawCommandLine;
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(program.string());
  all.insert(all.end(), args.begin(), args.end());
  return platform::BuildCommandLine(all);
}

}  // namespace

std::string timeLimitText(base::Duration limit) {
  return fmt::format("Durée maximale dépassée ({}) : exécution arrêtée.",
                     base::FormatDuration(limit));
}

cmdOutcome runHidden(const processDeps& deps, const base::Context& ctx, base::Duration limit,
                     const std::filesystem::path& dir, const std::filesystem::path& program,
                     const std::string& rawCommandLine, const std::vector<std::string>& args) {
  base::Result<std::unique_ptr<platform::Job>> job = deps.processes->CreateJob();
  if (!job) return failedWith("Préparation impossible : ", job.error());

  base::Result<std::string> line = commandLineOf(program, rawCommandLine, args);
  if (!line) return failedWith("Lancement impossible : ", line.error());

  // Declared before the process, so the sink it points to outlives the capture.
  limitedBuffer buffer;
  platform::StartRequest request;
  request.application = program;
  request.command_line = *line;
  request.working_directory = dir;
  request.creation_flags = platform::CreationFlags::kNoWindow;
  request.hidden_window = true;
  request.output = [&buffer](std::string_view chunk) { buffer.Write(chunk); };
  request.job = job->get();
  base::Result<std::unique_ptr<platform::Process>> started = deps.processes->Start(request);
  if (!started) return failedWith("Lancement impossible : ", started.error());
  platform::Process& process = **started;

  auto [limited, cancelLimit] = base::WithTimeout(ctx, limit, *deps.clock);
  base::Result<uint32_t> waited = process.Wait(limited);
  cancelLimit();

  // Set when the run did not end on its own: the stop, the limit, or a wait that failed.
  std::optional<std::string> failure;
  if (!waited) {
    if (ctx.Err()) {
      failure = kStoppedText;
    } else if (base::Is(waited.error(), base::ErrDeadlineExceeded)) {
      failure = timeLimitText(limit);
    } else {
      failure = waited.error().message();
    }
    // The whole tree goes with the job; the process is also ended on its own, so that one the
    // job does not hold (its placing failed) cannot keep the runner waiting.
    base::Error jobErr = (*job)->Terminate(kTerminatedExitCode);
    base::Error processErr = process.Terminate(kTerminatedExitCode);
    if (jobErr && processErr) {
      // Nothing could stop it: give it the drain's time to end, then report what is known.
      auto [bounded, cancelBounded] =
          base::WithTimeout(base::Background(), deps.outputDrain, *deps.clock);
      waited = process.Wait(bounded);
      cancelBounded();
    } else {
      waited = process.Wait(base::Background());
    }
  }

  auto [drain, cancelDrain] = base::WithTimeout(base::Background(), deps.outputDrain, *deps.clock);
  // Cut short by the drain limit is no failure: what came in is kept.
  (void)process.WaitOutput(drain);
  cancelDrain();

  cmdOutcome outcome;
  outcome.output = decodeOutput(buffer.buf, *deps.codePages);
  outcome.truncated = buffer.truncated;
  std::optional<uint32_t> code = waited ? std::optional<uint32_t>(*waited) : process.ExitCode();
  outcome.exitCode = code ? static_cast<int32_t>(*code) : -1;

  if (failure) {
    outcome.status = agentv1::COMMAND_STATUS_FAILED;
    outcome.error = std::move(*failure);
    outcome.stopped = true;
  } else if (outcome.exitCode == 0) {
    outcome.status = agentv1::COMMAND_STATUS_SUCCEEDED;
  } else {
    outcome.status = agentv1::COMMAND_STATUS_FAILED;
    outcome.error = fmt::format("Code de sortie {}.", outcome.exitCode);
  }
  return outcome;
}

}  // namespace vls::core
