// The executors of the remote commands and of the daily scans: one table that the command runner
// holds and hands on to the platform dispatch (runPlatform), so that a scan is the same executor
// whether the runner's day asks for it or a technician's command does.
//
// Each executor runs on the runner task, one at a time, and may take as long as its work takes;
// `ctx` is the runner's (the service's) context. A missing function is an executor this agent
// does not have: its command type is answered REJECTED, -1, kUnknownCommandText, and a missing
// scan simply does not run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

struct commandExecutors {
  // Every type but WAKE_ON_LAN, with the decoded parameters and this table for the executors it
  // dispatches to: runPlatform.
  std::function<cmdOutcome(const commandExecutors&, const base::Context&,
                           const agentv1::AgentCommand&, const protocol::CommandParams&)>
      platform;
  // WAKE_ON_LAN: the report (SUCCEEDED, 0, the report as output) or the error (FAILED, -1, its
  // text).
  std::function<base::Result<std::string>(const std::vector<std::string>& macs)> wake;

  // SOFTWARE_UPDATE, SOFTWARE_INSTALL and SOFTWARE_UNINSTALL.
  std::function<cmdOutcome(const base::Context&, const protocol::SoftwareUpdateParams&)>
      updateSoftware;
  std::function<cmdOutcome(const base::Context&, const protocol::SoftwareInstallParams&)>
      installSoftware;
  std::function<cmdOutcome(const base::Context&, const protocol::SoftwareUninstallParams&)>
      uninstallSoftware;
  // WINDOWS_UPDATE_INSTALL, with whether the local policy floor disables reboots and the
  // technician's name.
  std::function<cmdOutcome(const base::Context&, const protocol::UpdateInstallParams&,
                           bool rebootDisabled, const std::string& technician)>
      installUpdates;

  // The scans, each run once per call, and the French summaries of their results. The runner
  // stores what its daily and requested scans return (storeWindowsUpdates /
  // storeSoftwareUpdates); WINDOWS_UPDATE_SCAN and SOFTWARE_UPDATES_SCAN answer with the
  // result's summary, or its error.
  std::function<agentv1::WindowsUpdates(const base::Context&)> scanUpdates;
  std::function<std::string(const agentv1::WindowsUpdates&)> describeUpdates;
  std::function<agentv1::SoftwareUpdates(const base::Context&)> scanSoftware;
  std::function<std::string(const agentv1::SoftwareUpdates&)> describeSoftwareUpdates;
};

}  // namespace vls::core
