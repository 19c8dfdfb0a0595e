/*
 * Runs a PowerShell script that lists the pending Windows updates or installs them, and turns what
 * it prints into a result. A scan goes from runPowerShell to readScanOutput, which parses the JSON
 * into wuItem values and converts the kept ones with pendingOf. An installation reads the restart
 * marker before cutting it from the output, asks for a rescan, then settles on a plain outcome, a
 * note or an after-action. The after-action only carries what the restart prompt needs; the prompt
 * starts when the caller runs it.
 */
#include "agent/internal/core/commands/windows_update.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "agent/internal/core/commands/text_cuts.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace vls::core {
namespace {

constexpr const char* kUnreadableText = "Réponse de Windows Update illisible.";
constexpr const char* kScanFailedPrefix = "Recherche Windows Update impossible : ";
// The digit is left off so that one prefix matches both the 0 and the 1 line. installScript prints
// this text, so the two change together.
constexpr std::string_view kRestartMarker = "REDEMARRAGE=";

// One update as the scan script prints it.
struct wuItem {
  std::string title;
  // Empty when the update lists no article, otherwise its first article with "KB" in front.
  std::string kb;
  std::string severity;
  bool security = false;
  // UTC time as ISO 8601 text, or empty when the script could not convert the date.
  std::string published;
  uint64_t size = 0;
  bool reboot = false;
};
// The member names are the keys scanScript gives its objects: a key renamed there must be renamed
// here.
constexpr auto DescribeJson(base::json::Tag<wuItem>) {
  namespace json = base::json;
  return json::Record<wuItem>(
      "wuItem", json::Member("title", &wuItem::title), json::Member("kb", &wuItem::kb),
      json::Member("severity", &wuItem::severity), json::Member("security", &wuItem::security),
      json::Member("published", &wuItem::published), json::Member("size", &wuItem::size),
      json::Member("reboot", &wuItem::reboot));
}

// The limits count characters, not bytes. The fuzz target checks the same 400, 16 and 20, so they
// change together.
agentv1::PendingUpdate pendingOf(const wuItem& item) {
  agentv1::PendingUpdate p;
  p.set_title(cutRunes(item.title, 400));
  p.set_kb(cutRunes(item.kb, 16));
  p.set_severity(cutRunes(item.severity, 20));
  p.set_security(item.security);
  p.set_size_bytes(item.size);
  p.set_reboot_required(item.reboot);
  // An empty or malformed date is no error: published_at stays unset, which readers can tell apart
  // from a real time.
  if (base::Result<base::Time> published = base::Time::Parse3339(item.published)) {
    p.mutable_published_at()->set_seconds(published->Unix());
    p.mutable_published_at()->set_nanos(static_cast<int32_t>(published->Nanosecond()));
  }
  return p;
}

void setNow(google::protobuf::Timestamp& ts, base::Time now) {
  ts.set_seconds(now.Unix());
  ts.set_nanos(static_cast<int32_t>(now.Nanosecond()));
}

}  // namespace

std::string withoutRestartMarker(std::string_view raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  std::string out;
  bool first = true;
  // The bound is <= so that text ending in a line feed still yields its last, empty line; start
  // then becomes size + 1 and ends the loop. "A\r\nREDEMARRAGE=1\r\n" gives the lines "A", the
  // marker and "", so out is "A\n" and the trim leaves "A".
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (!line.starts_with(kRestartMarker)) {
      if (!first) out += "\n";
      first = false;
      out.append(line);
    }
    start = end + 1;
  }
  return std::string(base::TrimSpace(out));
}

// Either sets the error or adds updates, never both. Other fields are left alone, so the
// checked_at set by scanUpdates stays.
void readScanOutput(std::string_view output, agentv1::WindowsUpdates& result) {
  // A half-read answer is not kept: an update missing from the list would look installed.
  base::Result<std::vector<wuItem>> items =
      base::json::Unmarshal<std::vector<wuItem>>(base::TrimSpace(output));
  if (!items) {
    result.set_error(kUnreadableText);
    return;
  }
  // Updates past the limit are dropped without an error, and the script's order is kept.
  for (size_t i = 0; i < items->size() && i < kMaxPendingUpdates; ++i) {
    *result.add_pending() = pendingOf((*items)[i]);
  }
}

agentv1::WindowsUpdates scanUpdates(const windowsUpdateDeps& deps, const base::Context& ctx) {
  cmdOutcome run =
      runPowerShell(deps.scripts, ctx, kScanScriptName, scanScript(), kScanScriptLimit);
  agentv1::WindowsUpdates result;
  // Set before the status is looked at, so a failed scan is dated too. The clock is read after the
  // script has ended.
  setNow(*result.mutable_checked_at(), deps.scripts.process.clock->Now());
  if (run.status != agentv1::COMMAND_STATUS_SUCCEEDED) {
    // The error text comes first, so it leads the line when the script has printed something as
    // well.
    result.set_error(kScanFailedPrefix + firstLine(run.error + " " + run.output, 250));
    return result;
  }
  readScanOutput(run.output, result);
  return result;
}

// Reads only the pending list. A failed scan has none either, so error() has to be looked at
// before this text is used.
std::string describeUpdates(const agentv1::WindowsUpdates& updates) {
  if (updates.pending_size() == 0) return "Poste à jour : aucune mise à jour disponible.";
  int security = 0;
  std::string lines;
  for (const agentv1::PendingUpdate& p : updates.pending()) {
    if (p.security()) ++security;
    if (!lines.empty()) lines += "\n";
    lines += "• " + p.title();
  }
  return fmt::format("{} mise(s) à jour disponible(s), dont {} de sécurité :\n{}",
                     updates.pending_size(), security, lines);
}

std::string updatesShutdownMessage(std::string_view technician) {
  return "ORVANE a installé des mises à jour Windows à la demande de " + std::string(technician) +
         ". Le PC va redémarrer pour terminer : enregistrez votre travail.";
}

cmdOutcome installUpdates(const windowsUpdateDeps& deps, const base::Context& ctx,
                          const protocol::UpdateInstallParams& params, bool rebootDisabled,
                          const std::string& technician) {
  cmdOutcome outcome = runPowerShell(deps.scripts, ctx, kInstallScriptName,
                                     installScript(params.kbs), kInstallScriptLimit);
  // Must come before the next line, which removes the marker. A script stopped by an error prints
  // no marker and counts as needing no restart.
  const bool restartNeeded = outcome.output.find("REDEMARRAGE=1") != std::string::npos;
  outcome.output = withoutRestartMarker(outcome.output);
  // Asked for before the early returns, so failed runs and runs without a restart get it too.
  if (deps.requestScan) deps.requestScan();
  if (!restartNeeded) return outcome;

  // Only the exact text "if_needed" asks for a restart. This is tested before the local setting,
  // so a restart neither asked for nor allowed is reported as not asked for.
  if (params.reboot != "if_needed") {
    outcome.output += "\nRedémarrage nécessaire pour terminer l'installation (non demandé).";
    return outcome;
  }
  if (rebootDisabled) {
    outcome.output += "\nRedémarrage nécessaire, mais interdit sur ce poste (réglage local).";
    return outcome;
  }
  outcome.output += fmt::format(
      "\nRedémarrage dans {} pour terminer l'installation (l'utilisateur peut le reporter).",
      base::FormatDuration(kUpdatesRestartDelay));

  rebootRequest request;
  request.ID = fmt::format("maj-{}", deps.scripts.process.clock->Now().UnixNano());
  request.Technician = technician;
  request.Reason = "pour terminer l'installation des mises à jour Windows";
  request.Delay = kUpdatesRestartDelay;
  request.Postponable = true;
  request.ShutdownMessage = updatesShutdownMessage(technician);
  // Everything is captured by value because the runner calls this after installUpdates has
  // returned, when deps and technician may be gone.
  outcome.after = [reboot = deps.reboot, restarts = deps.restarts, log = deps.scripts.log,
                   request = std::move(request)](const base::Context& runnerCtx) {
    if (!reboot || !restarts) return;
    // The notice takes its own copies, as it can outlive the after-action. It follows the runner's
    // context and ignores the one the task group passes.
    auto notice = [reboot, log, request, runnerCtx](const base::Context&) {
      // The notice lasts as long as the service; its journal goes nowhere.
      auto [journal, err] = reboot(runnerCtx, rebootProgress(), request);
      if (err) log.Warn("redémarrage après mises à jour", {logging::Err(err)});
    };
    try {
      // A task that cannot be started is logged here; the installation's outcome is already
      // settled by then.
      restarts->Go("redémarrage après mises à jour", notice);
    } catch (const std::system_error& e) {
      log.Warn("redémarrage après mises à jour", {logging::Str("err", e.what())});
    }
  };
  return outcome;
}

}  // namespace vls::core
