/*
 * Carries each remote command from its arrival to a journalled result, and runs the update scans
 * on the same task. onCommand records a command as queued and puts it in queue_; run takes it out,
 * execute marks it running and calls an executor, and finish closes the record, saves the journal
 * and sends the result. attach replays recent results from that journal, which is how an
 * undelivered one gets another chance. State shared between threads sits behind mu_, and the first
 * use of it loads the files. Sends happen outside mu_, so sendResult and refreshInventory count
 * their use of the link, and detach waits for that count to end.
 */
#include "agent/internal/core/commands/command_runner.hpp"

#include <exception>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

#include "agent/internal/config/files.hpp"
#include "agent/internal/logging/logger.hpp"
#include "shared/protocol/output.hpp"

namespace vls::core {

namespace {

base::Time timeOf(const google::protobuf::Timestamp& ts) {
  return base::Time::Unix(ts.seconds(), ts.nanos());
}

// A scan cache as its file holds it; a missing, unreadable or undecodable file gives none.
template <typename M>
std::optional<M> loadCache(const std::filesystem::path& path) {
  base::Result<std::string> text = config::ReadFile(path);
  if (!text) return std::nullopt;
  base::Result<M> message = agentv1::DecodeJSON<M>(*text);
  if (!message) return std::nullopt;
  return std::move(*message);
}

// Writes a scan cache to its file; a failure is ignored, the cache in memory holds the result.
template <typename M>
void saveCache(const std::filesystem::path& path, const M& message) {
  // When encoding fails nothing is written, so the file keeps the previous scan.
  if (base::Result<std::string> text = agentv1::EncodeJSON(message)) {
    (void)config::WriteFileAtomic(path, *text);
  }
}

agentv1::Envelope resultEnvelope(const agentv1::CommandResult& result) {
  agentv1::Envelope envelope;
  *envelope.mutable_command_result() = result;
  return envelope;
}

}  // namespace

// With a scan 20 hours old, 4 hours are left and that is the delay. With one 30 hours old the time
// left is -6 hours, and the floor makes it 15 minutes, so an overdue scan does not start with the
// service.
base::Duration firstScanDelay(const std::optional<agentv1::WindowsUpdates>& wu, base::Time now) {
  if (!wu || !wu->has_checked_at()) return kFirstScanDelay;
  base::Duration left = timeOf(wu->checked_at()).Add(kScanInterval).Sub(now);
  return left < kFirstScanDelay ? kFirstScanDelay : left;
}

commandRunner::commandRunner(AgentBasics basics, commandExecutors executors)
    : a_(std::move(basics)), executors_(std::move(executors)) {}

commandRunner::~commandRunner() = default;

void commandRunner::setExecutors(commandExecutors executors) {
  std::lock_guard lock(mu_);
  executors_ = std::move(executors);
}

// Callers work on their own copy, so setExecutors can replace the set while a command or scan is
// still using the previous one.
commandExecutors commandRunner::currentExecutors() const {
  std::lock_guard lock(mu_);
  return executors_;
}

// --- Journal -----------------------------------------------------------------------------------

void commandRunner::loadLocked() const {
  if (loaded_) return;
  // Set before the reads, so a missing or unreadable file is not tried again on every call; from
  // here on the members in memory are what counts.
  loaded_ = true;
  const std::filesystem::path& dir = a_.paths.StateDir;
  wu_ = loadCache<agentv1::WindowsUpdates>(dir / kWindowsUpdatesFile);
  sw_ = loadCache<agentv1::SoftwareUpdates>(dir / kSoftwareUpdatesFile);

  // A journal that cannot be read is left as it is: the runner starts empty and the file is
  // only replaced by the next change.
  if (base::Result<std::string> text = config::ReadFile(dir / kJournalFile)) {
    if (base::Result<std::vector<cmdRecord>> records = decodeJournal(*text)) {
      // The recovered journal is saved at once. Otherwise the file would still say "running", and
      // another restart would close the same command again with a later time.
      journal_ = recoverJournal(std::move(*records), a_.clock->Now());
      saveLocked();
    }
  }
  // Runs whatever became of the journal file: after a failed read or decode journal_ is empty, so
  // it holds no unfinished command in that case either.
  removeScriptsLocked();
}

void commandRunner::removeScriptsLocked() const {
  // After recovery no command is queued or running, so no script file is needed: one left
  // there is from a run the agent did not see to its end (a crash, a kill).
  std::error_code ec;
  // The error_code forms keep this from throwing: a missing folder sets `ec` and the loop is
  // skipped. A file that cannot be deleted does not stop the others, and subfolders are left
  // alone.
  std::filesystem::directory_iterator it(a_.paths.StateDir / kScriptDirName, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

void commandRunner::saveLocked() const {
  // Trimming can erase or move records, so a pointer obtained from findLocked must not be used
  // after saveLocked.
  trimJournal(journal_);
  base::Result<std::string> text = encodeJournal(journal_);
  base::Error err =
      text ? config::WriteFileAtomic(a_.paths.StateDir / kJournalFile, *text) : text.error();
  if (err) a_.log.Warn("commandes : journal", {logging::Err(err)});
}

// The pointer leads into journal_ itself: it holds only while mu_ is held and until the vector is
// next changed by a push or a trim.
cmdRecord* commandRunner::findLocked(const std::string& id) const {
  for (cmdRecord& r : journal_) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

// --- Connection --------------------------------------------------------------------------------

std::optional<commandRunner::linkUse> commandRunner::useLinkLocked() const {
  if (!conn_) return std::nullopt;
  // A link without an entry starts at 0 and becomes 1 here. Every use taken has to be released, or
  // detach would wait for it forever.
  ++linkUses_[conn_];
  return linkUse{conn_, ctx_};
}

void commandRunner::releaseLinkLocked(const linkUse& use) const {
  auto it = linkUses_.find(use.link);
  // With two uses open, the first release leaves 1 and keeps the entry; the second reaches 0 and
  // erases it. The missing entry is what detach waits for.
  if (it != linkUses_.end() && --it->second <= 0) linkUses_.erase(it);
  linkReleased_.notify_all();
}

void commandRunner::releaseLink(const linkUse& use) const {
  std::lock_guard lock(mu_);
  releaseLinkLocked(use);
}

void commandRunner::attach(const base::Context& ctx, GatewayLink& link) {
  std::vector<agentv1::CommandResult> results;
  {
    std::lock_guard lock(mu_);
    loadLocked();
    // Bound before the replay below, so a command that finishes meanwhile can already send its
    // result on this link, possibly ahead of older ones.
    conn_ = &link;
    ctx_ = ctx;
    const base::Time now = a_.clock->Now();
    for (const cmdRecord& r : journal_) {
      // Age counts from when the command finished, not from its arrival. A result 2 h 59 min old
      // is sent again; one exactly 3 hours old is not.
      if (r.State == cmdState::done && now.Sub(r.At) < kResendWindow) {
        results.push_back(resultOf(r));
      }
    }
  }
  // The rest waits for the next connection when one send fails; nothing is removed because it
  // was sent, so a result may reach the gateway more than once.
  for (const agentv1::CommandResult& result : results) {
    // These sends are not counted in linkUses_: they rely on detach being called only after attach
    // has returned.
    if (link.send(ctx, resultEnvelope(result))) return;
  }
}

void commandRunner::detach(GatewayLink& link) {
  std::unique_lock lock(mu_);
  // When a newer connection has already been attached, the late detach of the old one must leave
  // the new binding in place. The wait below still applies to the old link.
  if (conn_ == &link) {
    conn_ = nullptr;
    ctx_ = base::Context();
  }
  // The connection is destroyed once this returns: let a send or a refresh that read the
  // binding before it was cleared finish first (both end with the connection's context).
  linkReleased_.wait(lock, [&] { return linkUses_.find(&link) == linkUses_.end(); });
}

void commandRunner::sendResult(const agentv1::CommandResult& result) {
  std::optional<linkUse> use;
  {
    std::lock_guard lock(mu_);
    use = useLinkLocked();
  }
  if (!use) return;
  base::Error err = use->link->send(use->ctx, resultEnvelope(result));
  // Released right after the send, so that detach is not held up by the logging.
  releaseLink(*use);
  if (err) a_.log.Warn("commandes : envoi du résultat", {logging::Err(err)});
}

void commandRunner::refreshInventory() {
  std::lock_guard lock(mu_);
  // Counted before the task starts, so a detach that comes in before the task has begun to run
  // still waits for it.
  std::optional<linkUse> use = useLinkLocked();
  if (!use) return;
  try {
    // The send ends with the connection's context, which the link use carries.
    refreshes_.Go("inventaire", [this, use = *use](const base::Context&) {
      use.link->sendInventory(use.ctx, false);
      releaseLink(use);
    });
  } catch (const std::system_error& e) {
    // The task never started, so nobody else would release this use. The Locked form is needed
    // because mu_ is still held here and is not recursive.
    releaseLinkLocked(*use);
    a_.log.Warn("commandes : inventaire", {logging::Str("err", e.what())});
  }
}

// --- Arrival -----------------------------------------------------------------------------------

bool commandRunner::expired(const agentv1::AgentCommand& command) const {
  // The comparison is strict: a command is still accepted at the very instant it expires, and one
  // without expires_at never expires.
  return command.has_expires_at() && a_.clock->Now().After(timeOf(command.expires_at()));
}

void commandRunner::onCommand(const agentv1::AgentCommand& command) {
  const std::string& id = command.command_id();
  if (id.empty() || id.size() > kMaxCommandIDBytes) return;
  {
    std::unique_lock lock(mu_);
    loadLocked();
    if (const cmdRecord* known = findLocked(id)) {
      // A repeat of a queued or running command needs no answer now: finish will send its result.
      if (known->State != cmdState::done) return;
      agentv1::CommandResult result = resultOf(*known);
      // sendResult takes mu_ itself, so the lock has to go first; `result` is a copy and no longer
      // depends on the record.
      lock.unlock();
      sendResult(result);
      return;
    }
    cmdRecord record;
    record.ID = id;
    record.Type = command.type();
    record.State = cmdState::queued;
    record.At = a_.clock->Now();
    // Recorded before it is queued, because execute skips a command whose record it cannot find.
    // Refused commands are recorded too, so a repeat gets the stored refusal. The record holds no
    // parameters, which is why a queued command cannot be resumed after a restart.
    journal_.push_back(std::move(record));
    saveLocked();
  }
  if (expired(command)) {
    finish(id, agentv1::COMMAND_STATUS_REJECTED, -1, "", false, std::string(kExpiredText));
    return;
  }
  // The 32 waiting commands plus the one being executed stay below the journal's limit of 40,
  // which leaves finished records for the trim to take first.
  if (!queue_.TrySend(command)) {
    finish(id, agentv1::COMMAND_STATUS_REJECTED, -1, "", false, std::string(kQueueFullText));
  }
}

// --- Execution ---------------------------------------------------------------------------------

void commandRunner::execute(const base::Context& ctx, const agentv1::AgentCommand& command) {
  const std::string& id = command.command_id();
  {
    std::lock_guard lock(mu_);
    cmdRecord* record = findLocked(id);
    if (!record || record->State != cmdState::queued) return;
    // Written to disk before the executor starts: if the machine restarts during the command,
    // recovery reports it as interrupted instead of forgetting it as one that never ran.
    record->State = cmdState::running;
    saveLocked();
  }

  cmdOutcome outcome;
  // Checked again because the command may have waited: one that expires at 10:00 and arrives at
  // 9:59 behind a ten-minute command is refused here.
  if (expired(command)) {
    outcome = rejected(std::string(kExpiredText));
  } else if (base::Result<protocol::CommandParams> params =
                 protocol::ParseCommandParams(command.type(), command.params_json());
             !params) {
    outcome = rejected(std::string(kParamsRefusedPrefix) + params.error().message());
  } else {
    // Acknowledged only once expiry and parameters have passed, so a refused command gets its
    // final result alone.
    agentv1::CommandResult ack;
    ack.set_command_id(id);
    ack.set_status(agentv1::COMMAND_STATUS_ACKNOWLEDGED);
    sendResult(ack);
    a_.log.Info("commande à distance",
                {logging::Str("type", command.type()), logging::Str("id", id),
                 logging::Str("par", command.issued_by())});
    outcome = runExecutor(ctx, command, *params);
  }

  // The result is journalled and its send attempted before `after` runs, so an action that ends
  // the process cannot lose the outcome. A failed send does not hold `after` back.
  finish(id, outcome.status, outcome.exitCode, outcome.output, outcome.truncated, outcome.error);
  a_.log.Info("commande terminée", {logging::Str("type", command.type()), logging::Str("id", id),
                                    logging::Str("statut", agentv1::String(outcome.status)),
                                    logging::Int("code", outcome.exitCode)});
  if (outcome.after) outcome.after(ctx);
}

cmdOutcome commandRunner::runExecutor(const base::Context& ctx,
                                      const agentv1::AgentCommand& command,
                                      const protocol::CommandParams& params) {
  const commandExecutors executors = currentExecutors();
  // An executor that throws would end the runner task and with it every later command; it is
  // reported as this command's failure instead.
  try {
    if (command.type() == protocol::kCommandWakeOnLan) {
      // Null when the parsed parameters are of another kind; that is answered like a missing
      // executor.
      const auto* wake = std::get_if<protocol::WakeParams>(&params);
      if (!executors.wake || !wake) return rejected(kUnknownCommandText);
      base::Result<std::string> report = executors.wake(wake->macs);
      if (!report) return failed(report.error().message());
      return succeeded(std::move(*report));
    }
    if (!executors.platform) return rejected(kUnknownCommandText);
    return executors.platform(executors, ctx, command, params);
  } catch (const std::exception& e) {
    return failed(std::string("Erreur interne de l'agent : ") + e.what());
  }
}

void commandRunner::finish(const std::string& id, agentv1::CommandStatus status, int32_t exitCode,
                           std::string_view output, bool truncated, std::string error) {
  agentv1::CommandResult result;
  {
    std::lock_guard lock(mu_);
    cmdRecord* record = findLocked(id);
    // Only a record still in the journal can be closed; without one, nothing is sent.
    if (!record) return;
    // Cut before it is stored, so the journal and the message carry the same text and a later
    // replay repeats it exactly.
    protocol::TruncatedOutput cut = protocol::TruncateOutput(output);
    record->State = cmdState::done;
    record->Status = status;
    record->ExitCode = exitCode;
    record->Output = std::move(cut.text);
    // True when either the executor or the cut above shortened the output.
    record->Truncated = cut.cut || truncated;
    record->Error = std::move(error);
    // Restarts the clock for kResendWindow, so a long command still gets the full three hours for
    // its result.
    record->At = a_.clock->Now();
    // Taken before saveLocked, whose trim may invalidate `record`.
    result = resultOf(*record);
    saveLocked();
  }
  sendResult(result);
}

// --- Scans -------------------------------------------------------------------------------------

std::optional<agentv1::WindowsUpdates> commandRunner::windowsUpdates() const {
  std::lock_guard lock(mu_);
  loadLocked();
  return wu_;
}

std::optional<agentv1::SoftwareUpdates> commandRunner::softwareUpdates() const {
  std::lock_guard lock(mu_);
  loadLocked();
  return sw_;
}

void commandRunner::storeWindowsUpdates(agentv1::WindowsUpdates updates) {
  // The count and the error are read now because `updates` is moved from before the log line.
  const int pending = updates.pending_size();
  const std::string error = updates.error();
  {
    std::lock_guard lock(mu_);
    // Loading first matters even though the cache is about to be replaced: a load that came later
    // would overwrite wu_ with the file, which is older if the write below failed.
    loadLocked();
    saveCache(a_.paths.StateDir / kWindowsUpdatesFile, updates);
    wu_ = std::move(updates);
  }
  a_.log.Info("recherche Windows Update",
              {logging::Int("disponibles", pending), logging::Str("erreur", error)});
  // Called after the lock is released, since refreshInventory takes mu_ itself.
  refreshInventory();
}

void commandRunner::storeSoftwareUpdates(agentv1::SoftwareUpdates updates) {
  const int available = updates.available_size();
  const std::string error = updates.error();
  {
    std::lock_guard lock(mu_);
    // As for Windows updates, loaded first so that a later load cannot put an older file in place
    // of sw_.
    loadLocked();
    saveCache(a_.paths.StateDir / kSoftwareUpdatesFile, updates);
    sw_ = std::move(updates);
  }
  a_.log.Info("recherche des logiciels à mettre à jour",
              {logging::Int("disponibles", available), logging::Str("erreur", error)});
  refreshInventory();
}

void commandRunner::scanUpdatesNow(const base::Context& ctx) {
  // Without a scan executor the cached result stays as it is. The scan itself runs on the copy,
  // outside mu_, so commands can still arrive while it lasts.
  const auto scan = currentExecutors().scanUpdates;
  if (!scan) return;
  storeWindowsUpdates(scan(ctx));
}

void commandRunner::scanSoftwareNow(const base::Context& ctx) {
  const auto scan = currentExecutors().scanSoftware;
  if (!scan) return;
  storeSoftwareUpdates(scan(ctx));
}

void commandRunner::requestScan() { kick_.Raise(); }

void commandRunner::requestSoftwareScan() { swKick_.Raise(); }

base::Result<std::filesystem::path> commandRunner::scriptDir() const {
  std::filesystem::path dir = a_.paths.StateDir / kScriptDirName;
  if (base::Error err = config::MakeDirectories(dir, 0700)) return base::Fail(err);
  return dir;
}

// --- Runner task -------------------------------------------------------------------------------

void commandRunner::run(const base::Context& ctx) {
  const base::Clock& clock = *a_.clock;
  // windowsUpdates triggers the lazy load if nothing has yet, so journal recovery happens here
  // even when no connection is ever made.
  base::Timer daily = clock.NewTimer(firstScanDelay(windowsUpdates(), clock.Now()));
  enum class Ready { kCommand, kScanRequest, kSoftwareScanRequest, kDailyScans };
  for (;;) {
    base::Result<Ready> ready = base::Select<Ready>(ctx, {{Ready::kCommand, &queue_},
                                                          {Ready::kScanRequest, &kick_},
                                                          {Ready::kSoftwareScanRequest, &swKick_},
                                                          {Ready::kDailyScans, &daily}});
    if (!ready) {
      daily.Stop();
      return;
    }
    switch (*ready) {
      case Ready::kCommand:
        // Select only tells which source is ready; the command is taken here, and finding the
        // queue empty is harmless.
        if (std::optional<agentv1::AgentCommand> command = queue_.TryReceive()) {
          execute(ctx, *command);
        }
        break;
      case Ready::kScanRequest:
        if (kick_.TryTake()) {
          scanUpdatesNow(ctx);
          // A requested scan also postpones the daily ones: asked for at hour 20, it moves them to
          // 24 hours after it ends. A requested software scan leaves the timer alone.
          daily.Reset(kScanInterval);
        }
        break;
      case Ready::kSoftwareScanRequest:
        if (swKick_.TryTake()) scanSoftwareNow(ctx);
        break;
      case Ready::kDailyScans:
        scanUpdatesNow(ctx);
        scanSoftwareNow(ctx);
        // Set again only after both scans, so their own duration is added to the 24 hours between
        // two rounds.
        daily.Reset(kScanInterval);
        break;
    }
  }
}

}  // namespace vls::core
