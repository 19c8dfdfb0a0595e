// The two Windows Update scripts. They run under Windows PowerShell 5 after the agent's header
// (stop at the first error, UTF-8 output); their lines end with CR LF, as PowerShell files do.
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/core/commands/windows_update.hpp"

namespace vls::core {
namespace {

// Every line gets its CR LF, the last one included, so two results can be joined as they are;
// installScript relies on that.
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace

// The keys of each object are the member names of wuItem. Only the first article is kept:
// ["5034441", "1"] gives "KB5034441". The date conversion has its own try because the header stops
// the script at the first error, and one update without a usable date would otherwise lose the
// whole list.
std::string scanScript() {
  // The list goes to ConvertTo-Json through -InputObject and @(), not through a pipe, which would
  // unroll it: a single update would then print as a bare object, and readScanOutput accepts only
  // an array.
  return crlf({
      "$session = New-Object -ComObject 'Microsoft.Update.Session'",
      "$session.ClientApplicationID = 'VELISTO'",
      "$searcher = $session.CreateUpdateSearcher()",
      "$found = $searcher.Search(\"IsInstalled=0 and IsHidden=0 and Type='Software'\")",
      "$securityCategory = '0fa1201d-4330-4fa8-8ae9-b877473b6441'",
      "$items = New-Object System.Collections.ArrayList",
      "foreach ($u in $found.Updates) {",
      "  $kb = ''",
      "  if ($u.KBArticleIDs.Count -gt 0) { $kb = 'KB' + $u.KBArticleIDs.Item(0) }",
      "  $security = $false",
      "  foreach ($c in $u.Categories) {",
      "    if ($c.CategoryID -eq $securityCategory) { $security = $true }",
      "  }",
      "  $published = ''",
      "  try {",
      "    $published = ([datetime]$u.LastDeploymentChangeTime).ToUniversalTime().ToString('o')",
      "  } catch {",
      "    $published = ''",
      "  }",
      "  [void]$items.Add([pscustomobject]@{",
      "    title = [string]$u.Title",
      "    kb = $kb",
      "    severity = [string]$u.MsrcSeverity",
      "    security = $security",
      "    published = $published",
      "    size = [uint64]$u.MaxDownloadSize",
      "    reboot = ($u.InstallationBehavior.RebootBehavior -ne 0)",
      "  })",
      "}",
      "ConvertTo-Json -InputObject @($items) -Compress -Depth 3",
  });
}

// An empty list gives "$kbs = @()", which the script takes as no filter. With a list, only an
// update's first article is compared, and an update without one never matches. The search text is
// the same as the scan's, so both work from the same kind of updates.
std::string installScript(const std::vector<std::string>& kbs) {
  // The articles were checked by the parameters' rules ("KB" and digits): nothing in them can
  // end the quoted text.
  std::string first = "$kbs = @(";
  // {"KB5034441", "KB123456"} gives $kbs = @('KB5034441','KB123456').
  for (size_t i = 0; i < kbs.size(); ++i) {
    if (i > 0) first += ",";
    first += "'" + kbs[i] + "'";
  }
  first += ")";
  // Updates that may ask the user something are skipped, since the script runs hidden, and
  // licences are accepted before an update joins the collection. An empty selection prints its own
  // marker and leaves before the download. Results are read by index, in the order of $updates.
  // Codes from 4 up count as failures: 4, 3 and 7 make two, hence exit code 1. The marker is
  // printed before that exit, so a partly failed run still tells whether a restart is needed.
  return crlf({first}) +
         crlf({
             "$session = New-Object -ComObject 'Microsoft.Update.Session'",
             "$session.ClientApplicationID = 'VELISTO'",
             "$searcher = $session.CreateUpdateSearcher()",
             "$found = $searcher.Search(\"IsInstalled=0 and IsHidden=0 and Type='Software'\")",
             "$updates = New-Object -ComObject 'Microsoft.Update.UpdateColl'",
             "foreach ($u in $found.Updates) {",
             "  $kb = ''",
             "  if ($u.KBArticleIDs.Count -gt 0) { $kb = 'KB' + $u.KBArticleIDs.Item(0) }",
             "  if ($kbs.Count -gt 0 -and -not ($kbs -contains $kb)) { continue }",
             "  if ($u.InstallationBehavior.CanRequestUserInput) { continue }",
             "  if (-not $u.EulaAccepted) { $u.AcceptEula() }",
             "  [void]$updates.Add($u)",
             "}",
             "if ($updates.Count -eq 0) {",
             "  Write-Output 'Aucune mise à jour à installer.'",
             "  Write-Output 'REDEMARRAGE=0'",
             "  exit 0",
             "}",
             "$downloader = $session.CreateUpdateDownloader()",
             "$downloader.Updates = $updates",
             "[void]$downloader.Download()",
             "$installer = $session.CreateUpdateInstaller()",
             "$installer.Updates = $updates",
             "$installation = $installer.Install()",
             "$failed = 0",
             "for ($i = 0; $i -lt $updates.Count; $i++) {",
             "  $code = [int]$installation.GetUpdateResult($i).ResultCode",
             "  switch ($code) {",
             "    2 { $state = 'installée' }",
             "    3 { $state = 'installée avec des erreurs' }",
             "    4 { $state = 'échec' }",
             "    5 { $state = 'annulée' }",
             "    default { $state = \"code \" + $code }",
             "  }",
             "  if ($code -ge 4) { $failed++ }",
             "  Write-Output ('{0} : {1}' -f $updates.Item($i).Title, $state)",
             "}",
             "if ($installation.RebootRequired) { Write-Output 'REDEMARRAGE=1' } else {",
             "  Write-Output 'REDEMARRAGE=0'",
             "}",
             "if ($failed -gt 0) { exit 1 }",
             "exit 0",
         });
}

}  // namespace vls::core
