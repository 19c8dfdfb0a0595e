// The REBOOT executor: a restart on the technician's behalf, announced to the people at the PC
// by the reboot prompt, which this hands a request and waits for.
//
// runReboot:
//   1. the floor disables reboots: REJECTED, -1, "Redémarrage interdit sur ce poste (réglage
//      local)." and no notice at all;
//   2. otherwise the prompt gets {id = the command id, technician, no reason, the command's
//      message, delay_seconds, postponable = !no_postpone, shutdownMessage(...)} and a progress
//      hook that sends, at each call, an ACKNOWLEDGED CommandResult with the command id and the
//      notice's journal so far as output (never recorded: sent through `sendResult` only);
//   3. the prompt's error gives FAILED, -1, the journal as output and
//      "Redémarrage impossible : " + reason; no error gives SUCCEEDED, 0, the journal.
//
// Blocking: the command runner's task is held until the prompt returns (the restart, the stop
// of the service, or at once when a notice is pending or no session shows it). `sendResult`
// is called on that task.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/reboot_request.hpp"
#include "base/context.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

using resultSender = std::function<void(const agentv1::CommandResult&)>;

// The text Windows shows with its restart: "ORVANE redémarre cet ordinateur à la demande de
// <technician>." then, when `message` is not empty, a blank and the message, then
// " Enregistrez votre travail : les programmes ouverts vont être fermés.".
std::string shutdownMessage(std::string_view technician, std::string_view message);

cmdOutcome runReboot(const rebootRun& reboot, const resultSender& sendResult,
                     const base::Context& ctx, const agentv1::AgentCommand& command,
                     const protocol::RebootParams& params, const agentv1::LocalFloor& floor,
                     const std::string& technician);

}  // namespace vls::core
