// What a caller hands the reboot prompt to start a notice (the REBOOT command, the restart after
// Windows updates), and the shape of the prompt's entry point as its callers hold it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::core {

struct rebootRequest {
  std::string ID;  // the notice's id: the command id, or "maj-" and a number
  std::string Technician;
  std::string Reason;
  std::string Message;
  base::Duration Delay{0};  // until the deadline
  bool Postponable = false;
  std::string ShutdownMessage;  // what Windows shows with its restart
};

// Called with the notice's journal so far (lines joined with "\n").
using rebootProgress = std::function<void(const std::string& journal)>;

// Starts a notice and returns once it is over: the journal text and the error of the restart
// (or of the stop). `progress` may be empty.
using rebootRun = std::function<std::pair<std::string, base::Error>(
    const base::Context& ctx, const rebootProgress& progress, const rebootRequest& request)>;

}  // namespace vls::core
