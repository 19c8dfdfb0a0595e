// What every executor of a remote command returns. A failing or refused command is an outcome,
// never an error: FAILED and REJECTED outcomes carry exit code -1 unless a process ran and gave
// its own code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

// The answer to a command type this agent has no executor for.
inline constexpr const char* kUnknownCommandText = "Commande inconnue de cet agent.";

struct cmdOutcome {
  agentv1::CommandStatus status = agentv1::COMMAND_STATUS_FAILED;
  int32_t exitCode = -1;
  std::string output;
  bool truncated = false;  // the executor cut the output itself
  std::string error;       // the French text shown to the technician
  // The process runner ended the run itself (its time limit, the agent's stop, a failed wait):
  // `error` holds its text, which the executors keep.
  bool stopped = false;
  // Run by the runner with its own context once the final result is sent; none for most.
  std::function<void(const base::Context&)> after;
};

// REJECTED, -1, no output, `text`.
inline cmdOutcome rejected(std::string text) {
  cmdOutcome o;
  o.status = agentv1::COMMAND_STATUS_REJECTED;
  o.error = std::move(text);
  return o;
}

// FAILED, -1, no output, `text`.
inline cmdOutcome failed(std::string text) {
  cmdOutcome o;
  o.status = agentv1::COMMAND_STATUS_FAILED;
  o.error = std::move(text);
  return o;
}

// SUCCEEDED, exit code 0, `output`.
inline cmdOutcome succeeded(std::string output) {
  cmdOutcome o;
  o.status = agentv1::COMMAND_STATUS_SUCCEEDED;
  o.exitCode = 0;
  o.output = std::move(output);
  return o;
}

}  // namespace vls::core
