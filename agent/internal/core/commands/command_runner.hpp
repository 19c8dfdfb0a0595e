// The remote command runner: receives the technicians' commands from the gateway connection,
// records each one in the journal ("commandes.json"), queues it, executes the queued commands
// strictly one at a time on one task that lives as long as the service, and reports progress and
// outcome to the gateway as CommandResult messages. The daily Windows Update and software scans
// run on the same task, between commands.
//
// Threads:
// - `run` is the runner task: started once by Run of the Agent with the service's context, it
//   executes every command, every scan and every after-action, and returns when that context
//   ends. A command running on it survives the loss of the gateway connection.
// - `onCommand` is called by the connection's read task and never blocks: the queue holds 32
//   commands and a command that finds it full is refused at once.
// - `attach` runs on a task of the connection, `detach` on the connection's own task after
//   `attach` has returned; `detach` also waits until no send or inventory refresh of the runner
//   is still using that connection, so the connection may be destroyed once it returns.
// - Every other method may be called from any thread.
//
// One mutex guards the journal, the scan caches and the binding to the connection; it is never
// held across a send, an executor or a scan. Times and timers all come from the Agent's clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/core/commands/command_executors.hpp"
#include "agent/internal/core/commands/command_journal.hpp"
#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"
#include "shared/protocol/command_params.hpp"

namespace vls::core {

// Commands waiting to run, at most.
inline constexpr std::size_t kCommandQueueSize = 32;
// The longest command id accepted, in bytes.
inline constexpr std::size_t kMaxCommandIDBytes = 64;
// Final results younger than this are sent again on each new connection.
inline constexpr base::Duration kResendWindow = std::chrono::hours(3);
// The first daily scan comes no sooner than this after the runner starts.
inline constexpr base::Duration kFirstScanDelay = std::chrono::minutes(15);
// The daily scans come this long after the last Windows Update scan.
inline constexpr base::Duration kScanInterval = std::chrono::hours(24);

// The names of the runner's files and folder in the state directory.
inline constexpr std::string_view kWindowsUpdatesFile = "windows-update.json";
inline constexpr std::string_view kSoftwareUpdatesFile = "software-updates.json";
inline constexpr std::string_view kScriptDirName = "commandes";

// Texts of the runner's own refusals.
inline constexpr std::string_view kExpiredText = "Commande expirée avant son exécution.";
inline constexpr std::string_view kQueueFullText = "Trop de commandes en attente sur ce poste.";
inline constexpr std::string_view kParamsRefusedPrefix = "Paramètres refusés par le poste : ";

// The delay before the first daily scan: kFirstScanDelay when no Windows Update scan is cached
// or it has no checked_at; otherwise the time left at `now` until checked_at + kScanInterval,
// but at least kFirstScanDelay.
base::Duration firstScanDelay(const std::optional<agentv1::WindowsUpdates>& wu, base::Time now);

class commandRunner final : public CommandRunner {
 public:
  // `basics` give the state directory, the logger and the clock. Nothing is read until the
  // first call that needs the journal (the lazy load).
  explicit commandRunner(AgentBasics basics, commandExecutors executors = {});
  commandRunner(const commandRunner&) = delete;
  commandRunner& operator=(const commandRunner&) = delete;
  // Joins the inventory refreshes still running (each ends with its connection's context).
  ~commandRunner() override;

  // Replaces the executors; for a graph whose executors need the runner itself (progress
  // results, scriptDir, scan requests). Takes effect from the next command or scan.
  void setExecutors(commandExecutors executors);

  // The runner task (see the file comment).
  void run(const base::Context& ctx) override;
  // Binds `link` as the connection results go to, then sends again, in journal order, the
  // final results of the last kResendWindow; stops at the first send error, without logging.
  void attach(const base::Context& ctx, GatewayLink& link) override;
  // Unbinds `link` when it is the bound connection (another link changes nothing), then waits
  // for the runner's sends and refreshes still using it.
  void detach(GatewayLink& link) override;
  // A command from the gateway (see the file comment): ids that are empty or longer than
  // kMaxCommandIDBytes are dropped; a known id is not run again (a done one has its stored
  // result sent again); a new one is recorded, then refused when it has expired or the queue is
  // full, else queued.
  void onCommand(const agentv1::AgentCommand& command) override;
  // The cached scan results, for the inventory; nullopt when there is none.
  std::optional<agentv1::WindowsUpdates> windowsUpdates() const override;
  std::optional<agentv1::SoftwareUpdates> softwareUpdates() const override;

  // Sends `result` on the bound connection with that connection's context. Without a bound
  // connection the result is dropped (a final one stays in the journal for the next attach);
  // a send error is logged at Warn "commandes : envoi du résultat". Also used by executors for
  // intermediate ACKNOWLEDGED results, which are never recorded.
  void sendResult(const agentv1::CommandResult& result);
  // The folder "commandes" of the state directory, made with mode 0700 when missing; the
  // creation error otherwise.
  base::Result<std::filesystem::path> scriptDir() const;
  // Ask for a Windows Update scan / a software scan after what the runner is doing now; a
  // request while one is pending merges with it. Never block.
  void requestScan();
  void requestSoftwareScan();
  // When a connection is bound, starts a task that sends it the inventory, not forced, with
  // that connection's context (a report goes out only when the inventory changed).
  void refreshInventory();
  // Stores a scan result as the cache, writes it to its file in the canonical protobuf JSON
  // mapping (a failure is ignored: the cache holds it), logs it at Info ("recherche Windows
  // Update" / "recherche des logiciels à mettre à jour", with "disponibles" and "erreur") and
  // calls refreshInventory.
  void storeWindowsUpdates(agentv1::WindowsUpdates updates);
  void storeSoftwareUpdates(agentv1::SoftwareUpdates updates);

 private:
  // A connection as the runner uses it outside `mu_`: counted, so that detach can wait.
  struct linkUse {
    GatewayLink* link = nullptr;
    base::Context ctx;
  };

  // Caller holds mu_. Runs once: the scan caches, then the journal (see recoverJournal).
  void loadLocked() const;
  // Caller holds mu_. Trims the journal and writes it; a failure is logged.
  void saveLocked() const;
  // Caller holds mu_, right after the journal's recovery: deletes the files of the scripts
  // folder, which no command needs any more.
  void removeScriptsLocked() const;
  // Caller holds mu_. The first record with `id`, or null.
  cmdRecord* findLocked(const std::string& id) const;
  // Caller holds mu_. The bound connection, counted as in use; nullopt when none is bound.
  std::optional<linkUse> useLinkLocked() const;
  // Ends a use taken by useLinkLocked; the Locked form for a caller that holds mu_.
  void releaseLinkLocked(const linkUse& use) const;
  void releaseLink(const linkUse& use) const;
  // A copy of the executors, taken under mu_, to call outside it.
  commandExecutors currentExecutors() const;

  void execute(const base::Context& ctx, const agentv1::AgentCommand& command);
  cmdOutcome runExecutor(const base::Context& ctx, const agentv1::AgentCommand& command,
                         const protocol::CommandParams& params);
  // Closes the record of `id` and sends its final result; nothing when the record is gone.
  void finish(const std::string& id, agentv1::CommandStatus status, int32_t exitCode,
              std::string_view output, bool truncated, std::string error);
  void scanUpdatesNow(const base::Context& ctx);
  void scanSoftwareNow(const base::Context& ctx);
  bool expired(const agentv1::AgentCommand& command) const;

  const AgentBasics a_;
  base::Queue<agentv1::AgentCommand> queue_{kCommandQueueSize};
  base::WakeSignal kick_;
  base::WakeSignal swKick_;

  mutable std::mutex mu_;
  mutable std::condition_variable linkReleased_;
  commandExecutors executors_;                          // guarded by mu_
  GatewayLink* conn_ = nullptr;                         // guarded by mu_
  base::Context ctx_;                                   // guarded by mu_
  mutable std::map<GatewayLink*, int> linkUses_;        // guarded by mu_
  mutable std::vector<cmdRecord> journal_;              // guarded by mu_
  mutable bool loaded_ = false;                         // guarded by mu_
  mutable std::optional<agentv1::WindowsUpdates> wu_;   // guarded by mu_
  mutable std::optional<agentv1::SoftwareUpdates> sw_;  // guarded by mu_
  // Last: its destructor joins the refreshes before the members they use go.
  base::TaskGroup refreshes_;
};

}  // namespace vls::core
