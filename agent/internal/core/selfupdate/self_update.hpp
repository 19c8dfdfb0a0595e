// The self-update of the installed service, as the graph's UpdatePoller: on each gateway
// connection it settles a pending update, looks for an offer, verifies its signed manifest
// and its package, reports to the gateway, records the pending update and starts the
// downloaded updater; after the restart it decides and reports the final status.
//
// Runs only in service mode (AgentBasics::machine); pollUpdates returns at once otherwise.
// One task per connection calls pollUpdates; the other methods are its steps, public for
// tests, and run on that task only. The update files (update_files.hpp) are this task's alone;
// with the Agent it shares only the busy flag, taken by compare-and-swap for a whole
// installation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"
#include "agent/internal/core/selfupdate/update_client.hpp"
#include "agent/internal/core/selfupdate/update_files.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/platform/processes.hpp"
#include "shared/updates/keys.hpp"
#include "shared/updates/manifest.hpp"

namespace vls::core {

inline constexpr base::Duration kFirstUpdateLook = std::chrono::seconds(12);
inline constexpr base::Duration kPendingUpdateRecheck = std::chrono::seconds(60);
inline constexpr base::Duration kHealthConfirmAfter = std::chrono::minutes(2);
inline constexpr base::Duration kUpdaterResultWait = std::chrono::minutes(10);

// The statuses reported to the gateway.
inline constexpr std::string_view kUpdateInstalling = "INSTALLING";
inline constexpr std::string_view kUpdateSucceeded = "SUCCEEDED";
inline constexpr std::string_view kUpdateFailed = "FAILED";

// A status report the gateway refused: its HTTP status.
class updateStatusError final : public base::ErrorValue {
 public:
  explicit updateStatusError(int code) : Code(code) {}
  std::string text() const override;
  const int Code;
};

struct selfUpdateOptions {
  // The process's one network dialer.
  std::shared_ptr<netpath::Dialer> dialer;
  // Starts the downloaded updater.
  std::shared_ptr<platform::Processes> processes;
  // The keys a manifest must be signed with; nullopt: the built-in ones.
  std::optional<updates::KeyList> keys;
  // The running program's version.
  std::string version;
  // Called each time the update task is about to wait for its timer or the hint (a test
  // knows from it that the task is idle); none when empty.
  std::function<void()> onWait;
};

class selfUpdate final : public UpdatePoller {
 public:
  // `a` outlives the object.
  selfUpdate(AgentServices& a, selfUpdateOptions options);

  void pollUpdates(const base::Context& ctx, GatewayLink& link) override;

  // One look for an offer and, when one is taken, its installation.
  base::Error checkUpdate(const base::Context& ctx, updateClient& client);
  // Settles the pending update: true while one is tracked (look again in 60 s).
  bool reportUpdate(const base::Context& ctx, updateClient& client);
  // Whether the health file shows this version connected since the update started.
  bool confirmUpdatedVersion(const pendingUpdate& pending) const;
  // Reports the final status and removes the record (and the job's folder) once settled.
  bool finishUpdateReport(const base::Context& ctx, updateClient& client,
                          const std::filesystem::path& path, const std::string& jobID,
                          std::string_view status, const std::string& errorText);
  void quarantinePendingUpdate(const std::filesystem::path& path);
  base::Error updateStatus(const base::Context& ctx, updateClient& client, const std::string& jobID,
                           std::string_view status, const std::string& errorText);

 private:
  // Step 3 of the task: a look for an offer unless the busy flag is held, then the clean-up of
  // the other jobs' folders.
  void lookForOffer(const base::Context& ctx, updateClient& client);
  // Steps 7 to 12 of an offer taken, with the busy flag held.
  base::Error install(const base::Context& ctx, updateClient& client, const std::string& jobID,
                      const updates::Manifest& manifest);
  base::Result<updates::KeyList> trustedKeys() const;

  const base::Clock& clock() const { return *a_.basics().clock; }
  const logging::Logger& log() const { return a_.basics().log; }
  const config::Paths& paths() const { return a_.basics().paths; }

  AgentServices& a_;
  const selfUpdateOptions options_;
};

}  // namespace vls::core
