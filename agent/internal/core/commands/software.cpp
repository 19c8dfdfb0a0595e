/*
 * Finds, applies, installs and removes software by running winget or a program's own uninstaller,
 * and turns exit codes and printed text into outcomes with French messages. A scan parses winget's
 * table into rows, completes cut ids through a second winget run that writes an export file, then
 * fills the protocol message that describeSoftwareUpdates renders as text. The update, install and
 * uninstall functions hold a scope guard that asks for fresh inventory and a new scan once they
 * may have changed something. Nothing is kept between calls: clock, registry, callbacks and winget
 * settings arrive in softwareDeps, which must outlive the call.
 */
#include "agent/internal/core/commands/software.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/commands/system_paths.hpp"
#include "agent/internal/core/commands/text_cuts.hpp"
#include "agent/internal/inventory/uninstall.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "shared/protocol/command_patterns.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// The part of winget's export file that is read.
struct exportedPackage {
  std::string PackageIdentifier;
};
constexpr auto DescribeJson(base::json::Tag<exportedPackage>) {
  namespace json = base::json;
  return json::Record<exportedPackage>(
      "wingetPackage", json::Member("PackageIdentifier", &exportedPackage::PackageIdentifier));
}
struct exportedSource {
  std::vector<exportedPackage> Packages;
};
constexpr auto DescribeJson(base::json::Tag<exportedSource>) {
  namespace json = base::json;
  return json::Record<exportedSource>("wingetSource",
                                      json::Member("Packages", &exportedSource::Packages));
}
// The outermost level of the export: exportIDs decodes into this type, then walks Sources and,
// inside each, Packages.
struct wingetExport {
  std::vector<exportedSource> Sources;
};
constexpr auto DescribeJson(base::json::Tag<wingetExport>) {
  namespace json = base::json;
  return json::Record<wingetExport>("wingetExport",
                                    json::Member("Sources", &wingetExport::Sources));
}

// Asks for an inventory refresh and then a software scan when it goes out of scope: what an
// executor that may have changed the installed software does on every way out.
class afterSoftwareChange {
 public:
  explicit afterSoftwareChange(const softwareDeps& deps) : deps_(deps) {}
  afterSoftwareChange(const afterSoftwareChange&) = delete;
  afterSoftwareChange& operator=(const afterSoftwareChange&) = delete;
  // Either callback may be unset, and calling an empty std::function throws, which would end the
  // process from a destructor; hence the two tests.
  ~afterSoftwareChange() {
    if (deps_.refreshInventory) deps_.refreshInventory();
    if (deps_.requestSoftwareScan) deps_.requestSoftwareScan();
  }

 private:
  // Held by reference, so the guard must not outlive the deps it was given; here it is always a
  // local of a function that received them.
  const softwareDeps& deps_;
};

// Exit codes are compared as unsigned 32-bit values because large codes show up as negative
// numbers in a signed field: -1 becomes 4294967295.
uint32_t codeOf(const cmdOutcome& o) { return static_cast<uint32_t>(o.exitCode); }

void setTime(google::protobuf::Timestamp& ts, base::Time t) {
  ts.set_seconds(t.Unix());
  ts.set_nanos(t.Nanosecond());
}

// The ids of a winget export, or none: the file is made in the commands folder and deleted on
// every way out.
std::vector<std::string> exportedIDs(const softwareDeps& deps, const base::Context& ctx) {
  // A missing callback is turned into a failed result, so the single test below covers both that
  // and a folder that could not be obtained.
  base::Result<std::filesystem::path> dir =
      deps.scriptDir ? deps.scriptDir() : base::Fail(base::New("aucun dossier"));
  if (!dir) return {};
  // The time in nanoseconds keeps the names of successive exports apart.
  const std::filesystem::path file =
      *dir / fmt::format("winget-export-{}.json", deps.winget.process.clock->Now().UnixNano());
  // Declared before winget runs, so the early return below also deletes the file. It refers to
  // `file`, which is declared earlier and therefore destroyed later.
  struct remover {
    const std::filesystem::path& path;
    ~remover() {
      std::error_code ignored;
      // The error_code overload does not throw when removal fails, which matters inside a
      // destructor.
      std::filesystem::remove(path, ignored);
    }
  } removeFile{file};
  (void)runWinget(deps.winget, ctx, kWingetScanLimit,
                  {"export", "--output", file.string(), "--source", "winget"});
  // The outcome of the export run is ignored on purpose: whether the file can be read and decoded
  // decides what is returned.
  base::Result<std::string> text = config::ReadFile(file);
  if (!text) return {};
  return exportIDs(*text);
}

// One id of an update by ids: its line, and a detail when it failed.
struct idResult {
  std::string line;
  std::string detail;
  bool failed = false;
};

// Hands back the raw outcome through `run` beside the formatted result, because updateSoftware
// must tell a rejected run from an ordinary failure and the text alone would not show it.
idResult updateOne(const softwareDeps& deps, const base::Context& ctx, const std::string& id,
                   base::Duration limit, cmdOutcome& run) {
  run = runWinget(deps.winget, ctx, limit,
                  {"upgrade", "--id", id, "--exact", "--include-unknown", "--silent",
                   "--accept-package-agreements"});
  if (run.status == agentv1::COMMAND_STATUS_SUCCEEDED) return {id + " : mis à jour"};
  // Having nothing to update is not a failure: `failed` keeps its default of false, as for a
  // successful update.
  if (codeOf(run) == kWingetNoApplicableUpdate) return {id + " : déjà à jour"};
  std::string reason = firstLine(run.error, 200);
  if (reason.ends_with('.')) reason.pop_back();
  return {id + " : " + reason, "— " + id + "\n" + tailLines(run.output, 15), true};
}

}  // namespace

std::vector<std::string> exportIDs(std::string_view exportFile) {
  base::Result<wingetExport> decoded = base::json::Unmarshal<wingetExport>(exportFile);
  if (!decoded) return {};
  std::vector<std::string> ids;
  for (const exportedSource& source : decoded->Sources) {
    for (const exportedPackage& p : source.Packages) {
      // Invalid ids are skipped one by one without discarding the rest of the file. Duplicates are
      // kept.
      if (protocol::ValidPackageID(p.PackageIdentifier)) ids.push_back(p.PackageIdentifier);
    }
  }
  return ids;
}

std::vector<wingetRow> resolveIDs(std::vector<wingetRow> rows,
                                  const std::vector<std::string>& exported) {
  std::vector<wingetRow> out;
  for (wingetRow& row : rows) {
    if (!row.ID.ends_with(kEllipsis)) {
      out.push_back(std::move(row));
      continue;
    }
    // Drops the ellipsis by its size in bytes and lowers the case: "Vendor.Edi…" becomes
    // "vendor.edi", which fits "Vendor.Editor". If "Vendor.Edition" is exported too, there are two
    // matches and the row is dropped, since choosing one could update the wrong package.
    const std::string prefix =
        base::ToLower(std::string_view(row.ID).substr(0, row.ID.size() - kEllipsis.size()));
    const std::string* match = nullptr;
    int matches = 0;
    for (const std::string& id : exported) {
      if (base::ToLower(id).starts_with(prefix)) {
        match = &id;
        ++matches;
      }
    }
    if (matches != 1) continue;
    // Takes the exported spelling, not the lowered prefix, so the id keeps its original case.
    row.ID = *match;
    out.push_back(std::move(row));
  }
  return out;
}

agentv1::SoftwareUpdates scanSoftware(const softwareDeps& deps, const base::Context& ctx) {
  agentv1::SoftwareUpdates result;
  setTime(*result.mutable_checked_at(), deps.winget.process.clock->Now());
  cmdOutcome run = runWinget(deps.winget, ctx, kWingetScanLimit, {"upgrade", "--include-unknown"});
  std::vector<wingetRow> rows = parseWingetTable(run.output);
  // A nonzero exit alone is no error: if rows were parsed they are used, and the code for no
  // applicable update gives an empty list without an error.
  if (run.status == agentv1::COMMAND_STATUS_REJECTED) {
    result.set_error(run.error);
  } else if (rows.empty() && run.status != agentv1::COMMAND_STATUS_SUCCEEDED &&
             codeOf(run) != kWingetNoApplicableUpdate) {
    result.set_error("Recherche winget impossible : " +
                     firstLine(run.error + " " + run.output, 250));
  }
  const bool cut = std::any_of(rows.begin(), rows.end(),
                               [](const wingetRow& r) { return r.ID.ends_with(kEllipsis); });
  // The export is a second winget run with its own time limit, so it is made only when at least
  // one id was cut.
  if (cut) rows = resolveIDs(std::move(rows), exportedIDs(deps, ctx));

  for (const wingetRow& row : rows) {
    // Counts entries added, not rows read, so rows skipped for their source do not use up the
    // limit.
    if (result.available_size() >= static_cast<int>(kMaxSoftwareUpdates)) break;
    // A row with an empty source is kept; only one that names another source is left out.
    if (!row.Source.empty() && !base::EqualFold(row.Source, "winget")) continue;
    agentv1::SoftwareUpdate* u = result.add_available();
    u->set_name(cutRunes(row.Name, 300));
    // Unlike the texts around it, the id is not shortened: updateOne passes ids with --exact,
    // which a partial id would not satisfy.
    u->set_package_id(row.ID);
    u->set_version(cutRunes(row.Version, 100));
    u->set_available(cutRunes(row.Available, 100));
  }
  return result;
}

std::string describeSoftwareUpdates(const agentv1::SoftwareUpdates& updates) {
  // An error takes precedence: entries present beside it are not listed.
  if (!updates.error().empty()) return updates.error();
  if (updates.available_size() == 0) {
    return "Logiciels à jour : aucune mise à jour proposée par winget.";
  }
  std::string lines;
  for (const agentv1::SoftwareUpdate& u : updates.available()) {
    if (!lines.empty()) lines += "\n";
    lines += fmt::format("• {} : {} → {}", u.name(), u.version(), u.available());
  }
  return fmt::format("{} logiciel(s) à mettre à jour :\n{}", updates.available_size(), lines);
}

cmdOutcome updateSoftware(const softwareDeps& deps, const base::Context& ctx,
                          const protocol::SoftwareUpdateParams& params) {
  // Created before the first run, so a rejection, a partial failure and a success all trigger the
  // refresh and the scan.
  afterSoftwareChange after(deps);
  // An empty list means every package, not none.
  if (params.package_ids.empty()) {
    cmdOutcome run = runWinget(
        deps.winget, ctx, kUpdateAllLimit,
        {"upgrade", "--all", "--include-unknown", "--silent", "--accept-package-agreements"});
    // Finding nothing to update is reported as success, with the error text cleared; the exit code
    // stays as winget gave it.
    if (codeOf(run) == kWingetNoApplicableUpdate) {
      run.status = agentv1::COMMAND_STATUS_SUCCEEDED;
      run.error.clear();
    }
    run.output = tailLines(run.output, 60);
    return run;
  }

  const base::Clock& clock = *deps.winget.process.clock;
  // The deadline uses monotonic time, so a change of the wall clock neither shortens nor extends
  // the budget.
  const base::Duration end = clock.Monotonic() + kUpdateBudget;
  std::vector<std::string> lines, details;
  int failures = 0;
  for (const std::string& id : params.package_ids) {
    // Each id gets the smaller of its own limit and what remains. With 6000 s spent, 600 s are
    // left and the next id gets 600 s instead of 1800 s; once nothing is left, the remaining ids
    // are not run but still get a line and count as failures.
    const base::Duration left = end - clock.Monotonic();
    if (left <= base::Duration::zero()) {
      lines.push_back(id + " : non traité (durée maximale atteinte)");
      ++failures;
      continue;
    }
    cmdOutcome run;
    idResult r = updateOne(deps, ctx, id, std::min(left, kUpdateOneLimit), run);
    // A rejection ends the whole command and is returned as it is, without the lines gathered for
    // earlier ids.
    if (run.status == agentv1::COMMAND_STATUS_REJECTED) return run;
    lines.push_back(std::move(r.line));
    if (r.failed) {
      ++failures;
      details.push_back(std::move(r.detail));
    }
  }

  std::string output = fmt::format("{}", fmt::join(lines, "\n"));
  if (!details.empty()) output += "\n\nDétails :\n" + fmt::format("{}", fmt::join(details, "\n"));
  // One failure is enough to mark the command failed, but the output still lists what succeeded: 2
  // failures among 5 ids give "2 logiciel(s) sur 5".
  if (failures == 0) return succeeded(std::move(output));
  cmdOutcome outcome;
  outcome.status = agentv1::COMMAND_STATUS_FAILED;
  outcome.exitCode = 1;
  outcome.output = std::move(output);
  outcome.error = fmt::format("{} logiciel(s) sur {} n'ont pas pu être mis à jour.", failures,
                              params.package_ids.size());
  return outcome;
}

cmdOutcome installSoftware(const softwareDeps& deps, const base::Context& ctx,
                           const protocol::SoftwareInstallParams& params) {
  afterSoftwareChange after(deps);
  cmdOutcome run = runWinget(deps.winget, ctx, kInstallLimit,
                             {"install", "--id", params.package_id, "--exact", "--source", "winget",
                              "--scope", "machine", "--silent", "--accept-package-agreements"});
  // Shortened before the success sentence is put in front, so that sentence cannot be cut away.
  run.output = tailLines(run.output, 40);
  if (run.status == agentv1::COMMAND_STATUS_SUCCEEDED) {
    const std::string& name = params.name.empty() ? params.package_id : params.name;
    run.output = name + " installé pour tous les utilisateurs du poste.\n\n" + run.output;
  }
  return run;
}

cmdOutcome uninstallSoftware(const softwareDeps& deps, const base::Context& ctx,
                             const protocol::SoftwareUninstallParams& params) {
  base::Result<inventory::UninstallEntry> entry = inventory::ReadEntry(*deps.registry, params.key);
  if (!entry) {
    // An entry already gone counts as success. The guard does not exist yet, so the inventory
    // refresh is requested directly, and no scan is requested.
    if (base::Is(entry.error(), inventory::errAbsent)) {
      if (deps.refreshInventory) deps.refreshInventory();
      return succeeded(params.name + " n'est déjà plus installé sur ce poste.");
    }
    return failed("Lecture du registre impossible : " + entry.error().message());
  }
  // The registry name is cut to 300 like the comparison value is expected to be; a different name
  // under the same key means another program may now be there, so nothing is run.
  if (cutRunes(entry->display_name, 300) != params.name) {
    return rejected(
        "Le logiciel a changé sur ce poste depuis le dernier inventaire : rouvrez la fiche et "
        "recommencez.");
  }
  const std::string kind = inventory::UninstallKind(*entry);
  const std::filesystem::path system = systemDir(*deps.winget.environment);
  base::Result<inventory::UninstallProgram> program =
      inventory::UninstallCommand(*entry, system.string());
  if (!program) return rejected(upperFirst(program.error().message()) + ".");
  const std::filesystem::path uninstaller = base::TextPath(program->executable);
  std::error_code ec;
  // With the error_code overload, a path that cannot be checked is treated as not found instead of
  // throwing.
  if (!std::filesystem::exists(uninstaller, ec)) {
    return failed("Désinstalleur introuvable sur le poste : " + program->executable);
  }

  // Placed here because the returns above have not started the uninstaller; from this point on the
  // installed software may change.
  afterSoftwareChange after(deps);
  cmdOutcome run = runHidden(deps.winget.process, ctx, kUninstallLimit, system, uninstaller,
                             program->command_line, {});
  // Not started, past its limit or stopped with the agent: the process runner's own texts.
  if (run.status == agentv1::COMMAND_STATUS_FAILED && (run.exitCode == -1 || run.stopped)) {
    return run;
  }

  const uint32_t code = codeOf(run);
  bool ok = code == 0;
  std::string note;
  // These codes have a meaning only for Windows Installer. For other kinds 0 alone is success, so
  // 3010 from such an uninstaller is reported as a failure.
  if (kind == "msi") {
    if (code == 3010 || code == 1641) {
      ok = true;
      note = "Redémarrage du poste nécessaire pour terminer la désinstallation.";
    } else if (code == 1605) {
      ok = true;
      note = "Le logiciel n'était déjà plus installé.";
    } else if (code == 1618) {
      note = "Une autre installation est en cours sur le poste : réessayez dans quelques minutes.";
    }
  }
  // Of the notes set above, only the one for 1618 can get here, since the others also set `ok`.
  if (!ok) {
    run.status = agentv1::COMMAND_STATUS_FAILED;
    run.error = note.empty() ? fmt::format("Désinstallation refusée par le logiciel (code {}).",
                                           run.exitCode)
                             : note;
    return run;
  }

  // The uninstaller may hand the work to a process of its own and end first: the entry goes
  // when the removal is really over.
  const base::Clock& clock = *deps.winget.process.clock;
  const base::Duration end = clock.Monotonic() + kUninstallWatch;
  bool present = true;
  // Reads before testing the time, so the entry is checked at least once. The last wait is
  // shortened to what remains: with 1 s left it sleeps 1 s, reads once more, then stops.
  for (;;) {
    base::Result<inventory::UninstallEntry> again =
        inventory::ReadEntry(*deps.registry, params.key);
    // Only a definite absence ends the watch as removed; any other read error counts as still
    // present.
    present = again || !base::Is(again.error(), inventory::errAbsent);
    if (!present) break;
    const base::Duration left = end - clock.Monotonic();
    if (left <= base::Duration::zero()) break;
    if (base::Sleep(ctx, clock, std::min(left, kUninstallPoll))) break;
  }

  std::string message;
  // A note wins over the watch result: after 3010 the message speaks of the restart even if the
  // entry is still listed.
  if (!note.empty()) {
    message = params.name + " a été désinstallé. " + note;
  } else if (present) {
    message = "Désinstallation terminée, mais " + params.name +
              " apparaît encore : un redémarrage du poste est peut-être nécessaire.";
  } else {
    message = params.name + " a été désinstallé.";
  }
  // Built afresh because `run` may carry a failed status and an error text for a code accepted
  // above, such as 3010; the original exit code is kept.
  cmdOutcome outcome;
  outcome.status = agentv1::COMMAND_STATUS_SUCCEEDED;
  outcome.exitCode = run.exitCode;
  outcome.output = std::string(base::TrimSpace(message + "\n" + run.output));
  outcome.truncated = run.truncated;
  return outcome;
}

}  // namespace vls::core
