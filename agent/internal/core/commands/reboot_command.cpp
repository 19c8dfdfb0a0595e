/*
 * Turns a REBOOT command into a rebootRequest, hands it to the injected `reboot` function and maps
 * the returned journal and error to a command outcome. The local floor is tested before anything
 * else, so a refusal builds no request. While `reboot` blocks, its progress hook passes interim
 * results to `sendResult`.
 */
#include "agent/internal/core/commands/reboot_command.hpp"

#include <chrono>

namespace vls::core {

std::string shutdownMessage(std::string_view technician, std::string_view message) {
  std::string text = "ORVANE redémarre cet ordinateur à la demande de ";
  text.append(technician);
  text.append(".");
  if (!message.empty()) {
    text.append(" ");
    text.append(message);
  }
  text.append(" Enregistrez votre travail : les programmes ouverts vont être fermés.");
  return text;
}

cmdOutcome runReboot(const rebootRun& reboot, const resultSender& sendResult,
                     const base::Context& ctx, const agentv1::AgentCommand& command,
                     const protocol::RebootParams& params, const agentv1::LocalFloor& floor,
                     const std::string& technician) {
  if (floor.disable_reboot()) {
    return rejected("Redémarrage interdit sur ce poste (réglage local).");
  }

  rebootRequest request;
  request.ID = command.command_id();
  request.Technician = technician;
  request.Message = params.message;
  request.Delay = std::chrono::seconds(params.delay_seconds);
  request.Postponable = !params.no_postpone;
  request.ShutdownMessage = shutdownMessage(technician, params.message);

  // The hook owns copies of the id and of `sendResult`, so it does not depend on the lifetime of
  // `command`.
  const std::string id = command.command_id();
  rebootProgress progress = [sendResult, id](const std::string& journal) {
    // Calling an empty std::function would throw, so progress is dropped when no sender is given.
    if (!sendResult) return;
    agentv1::CommandResult result;
    result.set_command_id(id);
    result.set_status(agentv1::COMMAND_STATUS_ACKNOWLEDGED);
    result.set_output(journal);
    sendResult(result);
  };

  auto [journal, err] = reboot(ctx, progress, request);
  if (err) {
    cmdOutcome outcome = failed("Redémarrage impossible : " + err.message());
    outcome.output = std::move(journal);
    return outcome;
  }
  return succeeded(std::move(journal));
}

}  // namespace vls::core
