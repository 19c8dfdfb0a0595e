/*
 * Looks for a signed offer on a gateway connection, installs it through a separate updater process
 * and reports the outcome. pollUpdates drives everything from a timer and a hint; checkUpdate
 * verifies the offer, and install fetches the package, writes the pending record and starts the
 * updater. Because the updater normally stops this service, the outcome is usually settled by a
 * later run: reportUpdate reads the record back and compares it with the updater's result or the
 * health file. That record is the state shared between the two halves, and the busy flag keeps an
 * installation apart from sessions and certificate activations.
 */
#include "agent/internal/core/selfupdate/self_update.hpp"

#include <fmt/format.h>

#include <system_error>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/platform/command_line.hpp"
#include "shared/updates/package.hpp"
#include "shared/updates/version.hpp"

namespace vls::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNextPath = "/agent/v1/updates/next";
// CREATE_NO_WINDOW, BELOW_NORMAL_PRIORITY_CLASS, CREATE_NEW_PROCESS_GROUP.
constexpr uint32_t kUpdaterFlags = platform::CreationFlags::kNoWindow |
                                   platform::CreationFlags::kBelowNormalPriority |
                                   platform::CreationFlags::kNewProcessGroup;
// Limits on the age of the health file's last update: up to 5 s ahead of the clock is tolerated,
// and 30 s behind is already too old.
constexpr base::Duration kHealthAhead = std::chrono::seconds(5);
constexpr base::Duration kHealthFresh = std::chrono::seconds(30);

const char* const kBadSignature = "Signature du manifeste invalide";
const char* const kBadPackage = "Intégrité du paquet invalide";
const char* const kCannotPrepare = "Impossible de préparer la mise à jour";
const char* const kCannotStart = "Impossible de lancer la mise à jour";
const char* const kRolledBack =
    "Retour à la version précédente après échec du contrôle de connexion";
const char* const kFailedResult = "La mise à jour a échoué ; consulter le diagnostic local";
const char* const kUnconfirmed = "Le programme de mise à jour n’a pas confirmé son résultat";

// The body of the look for an offer.
struct updateQuery {
  std::string arch;
  std::string version;
};
constexpr auto DescribeJson(base::json::Tag<updateQuery>) {
  namespace json = base::json;
  return json::Record<updateQuery>("updateQuery", json::Member("arch", &updateQuery::arch),
                                   json::Member("version", &updateQuery::version));
}

std::string jobPath(const std::string& jobID, std::string_view endpoint) {
  return fmt::format("/agent/v1/updates/{}/{}", jobID, endpoint);
}

// Releases the busy flag on every way out of an installation.
class busyHold {
 public:
  // Takes over a flag the caller has already obtained with tryTakeBusy; the constructor does not
  // take it itself.
  explicit busyHold(AgentServices& a) : a_(a) {}
  busyHold(const busyHold&) = delete;
  busyHold& operator=(const busyHold&) = delete;
  ~busyHold() { a_.releaseBusy(); }

 private:
  AgentServices& a_;
};

}  // namespace

std::string updateStatusError::text() const {
  return fmt::format("état mise à jour refusé (HTTP {})", Code);
}

selfUpdate::selfUpdate(AgentServices& a, selfUpdateOptions options)
    : a_(a), options_(std::move(options)) {}

// Runs until the context ends, and returns at once when the agent is not the machine's service.
// The client borrows the link's pool and certificate, so the link must outlive this call.
void selfUpdate::pollUpdates(const base::Context& ctx, GatewayLink& link) {
  if (!a_.basics().machine) return;
  updateClient client(options_.dialer, clock(), link.pool(), link.certificate(),
                      link.state().gateway_url);
  base::Timer timer = clock().NewTimer(kFirstUpdateLook);
  base::WakeSignal& hint = link.updateHint();
  enum class Ready { kTimer, kHint };
  for (;;) {
    if (options_.onWait) options_.onWait();
    base::Result<Ready> ready =
        base::Select<Ready>(ctx, {{Ready::kTimer, &timer}, {Ready::kHint, &hint}});
    // The wait fails when the context ends, which is the normal way out of the loop.
    if (!ready) {
      timer.Stop();
      return;
    }
    if (*ready == Ready::kTimer) {
      timer.Stop();
      // True means that a record is still being followed or was just settled, so the search for an
      // offer waits for the next tick.
      if (reportUpdate(ctx, client)) {
        timer.Reset(kPendingUpdateRecheck);
        continue;
      }
    } else {
      hint.TryTake();
      // A pending update is the timer's: it is looked at again every 60 s.
      if (fs::exists(pendingUpdatePath(paths()))) continue;
    }
    // Without a pending record the timer is not armed again after it has fired; later looks then
    // depend on a hint.
    lookForOffer(ctx, client);
    // An updater that ended without stopping the service leaves its record: it is settled on
    // the 60 s timer, not at the next connection.
    if (fs::exists(pendingUpdatePath(paths()))) timer.Reset(kPendingUpdateRecheck);
  }
}

void selfUpdate::lookForOffer(const base::Context& ctx, updateClient& client) {
  // A session or a certificate activation holds the flag: no request at all.
  if (!a_.tryTakeBusy()) return;
  // The flag was only probed: it stays free during the request, and checkUpdate takes it again
  // before installing.
  a_.releaseBusy();
  if (base::Error err = checkUpdate(ctx, client)) {
    log().Warn("mise à jour reportée", {logging::Err("error", err)});
  }
}

// Keys given in the options replace the built-in ones altogether; the two lists are not merged.
base::Result<updates::KeyList> selfUpdate::trustedKeys() const {
  if (options_.keys) return *options_.keys;
  return updates::ParseKeys(updates::PublicKeys());
}

// Asks for an offer and carries it through to the installation. An empty error also covers the
// cases where nothing was done: no offer (204), or a busy flag taken meanwhile.
base::Error selfUpdate::checkUpdate(const base::Context& ctx, updateClient& client) {
  base::Result<std::string> query =
      base::json::Marshal(updateQuery{std::string(updates::kAgentArch), options_.version});
  if (!query) return query.error();
  base::Result<updateAnswer> answer = updatePost(ctx, client, kNextPath, std::move(*query));
  if (!answer) return answer.error();
  if (answer->status == 204) return {};
  if (answer->status != 200) return base::Errorf("proposition HTTP {}", answer->status);

  base::Result<updates::Offer> offer = base::json::Unmarshal<updates::Offer>(answer->body);
  if (!offer) return offer.error();
  base::Result<base::UUID> id = base::ParseUUID(offer->job_id);
  if (!id) return base::New("identifiant de mise à jour invalide");
  // The parsed UUID is written out again, so the URLs and the job folder are built from its own
  // form and not from the text received.
  const std::string jobID = id->String();

  // A key list that cannot be read ends like a bad signature: the job is reported as failed and
  // nothing is downloaded.
  base::Result<updates::KeyList> keys = trustedKeys();
  base::Result<updates::Manifest> manifest =
      keys ? updates::VerifyFor(offer->signed_manifest, *keys, clock().Now(), updates::kAgentOS,
                                updates::kAgentArch)
           : base::Result<updates::Manifest>(base::Fail(keys.error()));
  if (!manifest) {
    (void)updateStatus(ctx, client, jobID, kUpdateFailed, kBadSignature);
    return manifest.error();
  }
  // A valid signature is not enough: an older signed manifest would otherwise bring a downgrade.
  // With 2.1.0 running, offers of 2.1.0 and 2.0.9 are both refused, without a status sent to the
  // gateway.
  if (!updates::Newer(manifest->version, options_.version)) {
    return base::New("version inférieure ou identique refusée");
  }
  // Left for a later look while a session or a certificate activation holds the flag.
  if (!a_.tryTakeBusy()) return {};
  busyHold hold(a_);
  return install(ctx, client, jobID, *manifest);
}

// Expects the busy flag to be held by the caller until it returns, including the wait for the
// updater. The order matters: the package is verified before the gateway hears of an installation,
// and the pending record is on disk before the updater starts.
base::Error selfUpdate::install(const base::Context& ctx, updateClient& client,
                                const std::string& jobID, const updates::Manifest& manifest) {
  if (!options_.processes) return base::New("lancement de programmes indisponible");
  if (base::Error err = freshJobFolder(paths(), jobID)) return err;
  const fs::path folder = jobFolder(paths(), jobID);
  const fs::path program = folder / kUpdaterFile;
  // The package goes straight to its file, and the file is checked and started through the
  // handle it was written with: a file put at its path meanwhile never runs.
  base::Result<std::unique_ptr<platform::ProgramFile>> file =
      options_.processes->CreateProgramFile(program);
  if (!file) return file.error();
  base::Result<netpath::HttpResponse> got = client.download(
      ctx, jobPath(jobID, "package"), [&](std::string_view piece) { return (*file)->Write(piece); },
      static_cast<size_t>(manifest.size) + 1);
  if (!got) return got.error();
  if (got->status != 200) return base::Errorf("téléchargement HTTP {}", got->status);
  if (base::Error err = (*file)->Seal()) return err;

  // Reads back through the handle that wrote the file, so the bytes checked are those on disk.
  base::Error integrity = updates::VerifyPackage(
      [&](std::span<char> buffer) { return (*file)->Read(buffer); }, manifest);
  if (integrity) {
    (void)updateStatus(ctx, client, jobID, kUpdateFailed, kBadPackage);
    return integrity;
  }
  // A gateway that does not accept this status stops the installation before any record exists.
  if (base::Error err = updateStatus(ctx, client, jobID, kUpdateInstalling, "")) return err;

  // Written before the start because the updater may stop this service at any moment; without it,
  // the next run would have nothing to report. The start time and agent identifier let that run
  // reject evidence from before the update or from another enrolment.
  const fs::path pendingPath = pendingUpdatePath(paths());
  pendingUpdate pending{jobID, manifest.version, clock().Now().UTC(), a_.enrolledState().agent_id};
  base::Result<std::string> record = base::json::Marshal(pending);
  base::Error written =
      record ? config::WriteFileAtomic(pendingPath, *record) : base::Error(record.error());
  if (written) {
    (void)updateStatus(ctx, client, jobID, kUpdateFailed, kCannotPrepare);
    return written;
  }

  auto start = [&]() -> base::Result<std::unique_ptr<platform::Process>> {
    base::Result<std::string> line = updaterCommandLine(folder, manifest.version);
    if (!line) return base::Fail(line.error());
    platform::StartRequest request;
    request.program = file->get();
    request.command_line = *line;
    request.creation_flags = kUpdaterFlags;
    request.hidden_window = true;
    return options_.processes->Start(request);
  };
  base::Result<std::unique_ptr<platform::Process>> updater = start();
  file->reset();  // the updater runs: the file is its own now
  if (!updater) {
    (void)updateStatus(ctx, client, jobID, kUpdateFailed, kCannotStart);
    std::error_code ignored;
    // No updater runs, so the record must go: otherwise later rounds would wait for a result that
    // cannot come.
    fs::remove(pendingPath, ignored);
    return updater.error();
  }
  log().Info("mise à jour signée démarrée",
             {logging::Str("version", manifest.version), logging::Str("job_id", jobID)});
  // The updater normally stops this service before it ends.
  base::Result<uint32_t> code = (*updater)->Wait(ctx);
  if (!code) return code.error();
  if (*code != 0) return base::Errorf("programme de mise à jour terminé avec le code {}", *code);
  return {};
}

// Settles the pending record, if there is one. True asks the caller to look again after the
// recheck delay; false lets it go on to search for an offer. The updater's own result takes
// precedence, then the health file, and finally the elapsed time decides.
bool selfUpdate::reportUpdate(const base::Context& ctx, updateClient& client) {
  const fs::path path = pendingUpdatePath(paths());
  base::Result<std::string> text = config::ReadFile(path);
  if (!text) {
    // A missing file is the ordinary case of no update under way, so it is not logged.
    if (!base::Is(text.error(), config::ErrNotExist)) {
      log().Warn("état de mise à jour illisible", {logging::Err("error", text.error())});
    }
    return false;
  }
  const std::string enrolledID = a_.enrolledState().agent_id;
  std::optional<pendingUpdate> pending = usablePendingUpdate(*text, clock().Now(), enrolledID);
  if (!pending) {
    quarantinePendingUpdate(path);
    return false;
  }

  if (std::optional<updaterResult> result = readUpdaterResult(paths(), pending->job_id)) {
    // The updater's word alone does not suffice: the running program must be the version that was
    // recorded. If the record says 2.1.0 and 2.0.0 is running, the job is reported as failed even
    // with success set.
    bool succeeded = result->success && result->version == pending->version &&
                     pending->version == options_.version && result->agent_id == enrolledID;
    if (succeeded) {
      return finishUpdateReport(ctx, client, path, pending->job_id, kUpdateSucceeded, "");
    }
    return finishUpdateReport(ctx, client, path, pending->job_id, kUpdateFailed,
                              result->rolled_back ? kRolledBack : kFailedResult);
  }
  base::Duration age = clock().Now().Sub(pending->started_at);
  // Without a result file, a healthy connection of the new version can stand as proof, but only
  // once the record is old enough.
  if (age >= kHealthConfirmAfter && confirmUpdatedVersion(*pending)) {
    return finishUpdateReport(ctx, client, path, pending->job_id, kUpdateSucceeded, "");
  }
  // Still within the time allowed for a result: nothing is sent and the record is kept.
  if (age < kUpdaterResultWait) return true;
  return finishUpdateReport(ctx, client, path, pending->job_id, kUpdateFailed, kUnconfirmed);
}

// Accepts the health file only if it describes this agent, connected under the new version since
// the update began. At 12:00:00, an update time of 11:59:31 or 12:00:05 passes, while 11:59:30 and
// 12:00:06 do not.
bool selfUpdate::confirmUpdatedVersion(const pendingUpdate& pending) const {
  if (pending.version != options_.version) return false;
  base::Result<config::Health> health = config::LoadHealth(paths());
  if (!health) return false;
  const base::Time now = clock().Now();
  return health->status == "connected" && health->agent_id == a_.enrolledState().agent_id &&
         health->version == pending.version && health->connected_at &&
         !health->connected_at->Before(pending.started_at) &&
         !health->updated_at.Before(pending.started_at) &&
         !health->updated_at.After(now.Add(kHealthAhead)) &&
         now.Sub(health->updated_at) < kHealthFresh;
}

// Sends the final status first and removes the record afterwards, so an interruption between the
// two repeats the report instead of losing it.
bool selfUpdate::finishUpdateReport(const base::Context& ctx, updateClient& client,
                                    const fs::path& path, const std::string& jobID,
                                    std::string_view status, const std::string& errorText) {
  base::Error err = updateStatus(ctx, client, jobID, status, errorText);
  if (err) {
    const auto* refused = base::As<updateStatusError>(err);
    // 404, 409 and 410 mean that the gateway no longer follows the job, so repeating would not
    // help and the record is removed. Other refusals and transport errors keep it for the next
    // round.
    if (!refused || (refused->Code != 404 && refused->Code != 409 && refused->Code != 410)) {
      log().Warn("confirmation de mise à jour différée",
                 {logging::Str("job_id", jobID), logging::Err("error", err)});
      return true;
    }
    log().Info("suivi de mise à jour déjà clos côté serveur", {logging::Str("job_id", jobID)});
  }
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    log().Warn("nettoyage du suivi local impossible",
               {logging::Err("error", base::Errorf("{}: {}", path.string(), ec.message()))});
    return false;
  }
  // The job's folder stays: its result.json is what a failure's text sends the technician to.
  return true;
}

// Renames an unusable record instead of deleting it: its content stays available for diagnosis,
// while its old path no longer signals a pending update.
void selfUpdate::quarantinePendingUpdate(const fs::path& path) {
  std::error_code ec;
  fs::rename(path, quarantineName(path, clock().Now()), ec);
  if (ec) {
    log().Warn("mise à l’écart du suivi corrompu impossible",
               {logging::Err("error", base::Errorf("{}: {}", path.string(), ec.message()))});
    return;
  }
  log().Warn(
      "suivi local de mise à jour corrompu mis à l’écart ; nouvelle vérification auprès du "
      "serveur");
}

// Sends the running version, not the offered one, with the status. An answer other than 204
// becomes an updateStatusError, whose code lets finishUpdateReport tell a closed job from a
// passing failure.
base::Error selfUpdate::updateStatus(const base::Context& ctx, updateClient& client,
                                     const std::string& jobID, std::string_view status,
                                     const std::string& errorText) {
  base::Result<std::string> body =
      base::json::Marshal(updates::Status{std::string(status), options_.version, errorText});
  if (!body) return body.error();
  base::Result<updateAnswer> answer =
      updatePost(ctx, client, jobPath(jobID, "status"), std::move(*body));
  if (!answer) return answer.error();
  if (answer->status != 204) {
    return base::Error(std::make_shared<updateStatusError>(answer->status));
  }
  return {};
}

}  // namespace vls::core
