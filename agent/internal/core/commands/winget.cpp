/*
 * Finds winget.exe on the machine, runs it hidden with a caller's arguments, and turns its output
 * and exit code into plain text, table rows and French error texts. runWinget chains the steps:
 * findWinget, runHidden, cleanWingetOutput, then wingetError for a failure that is winget's own.
 * parseWingetTable is a separate step for callers, and must be given output already cleaned, since
 * it splits at LF and leaves CRs and progress drawings alone. The search is repeated at every
 * call, so a newly installed version is picked up without a restart.
 */
#include "agent/internal/core/commands/winget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>

#include "agent/internal/core/commands/text_cuts.hpp"
#include "base/path_text.hpp"
#include "base/shell_pattern.hpp"
#include "base/text.hpp"
#include "shared/protocol/command_patterns.hpp"

namespace vls::core {
namespace {

constexpr std::string_view kAppsFolder = "WindowsApps";
constexpr std::string_view kAppInstallerPrefix = "Microsoft.DesktopAppInstaller_";
constexpr std::string_view kPublisherSuffix = "__8wekyb3d8bbwe";
constexpr std::string_view kWingetExe = "winget.exe";

// The texts of winget's exit codes, lower case and without a final period.
const std::map<uint32_t, std::string_view>& wingetErrors() {
  // Built once, on the first call. The views point at string literals, so they stay valid for the
  // life of the program. Texts start in lower case because wingetError raises the first letter.
  static const std::map<uint32_t, std::string_view> table = {
      {0x8A150011,
       "aucun programme d'installation adapté à ce poste (logiciel réservé à un utilisateur ?)"},
      {0x8A150014, "logiciel introuvable dans le catalogue winget"},
      {0x8A15002B, "aucune mise à jour applicable"},
      {0x8A150101, "le logiciel est ouvert sur le poste : fermez-le puis recommencez"},
      {0x8A150102, "une autre installation est en cours sur le poste"},
      {0x8A150105, "disque plein"},
      {0x8A150107, "pas d'accès à Internet"},
      {0x8A150109, "redémarrage nécessaire pour terminer"},
      {0x8A15010A, "redémarrage nécessaire avant l'installation"},
      {0x8A15010D, "une autre version est déjà installée"},
  };
  return table;
}

// The views point into `text`, which must outlive them. There is one more line than there are LFs:
// "" gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool isSpinnerFrame(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  // Blank lines are not frames, so they survive to end a table. The limit of 3 keeps longer runs
  // of dashes, which may be table separators.
  if (t.empty() || t.size() > 3) return false;
  return t.find_first_not_of("-\\|/") == std::string_view::npos;
}

// The byte offset of every code point of `line`, and the line's size last.
std::vector<size_t> runeOffsets(std::string_view line) {
  // "Éa" gives {0, 2, 3}: the last entry lets a caller cut up to the end of the line, and the
  // number of code points is the size less one.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < line.size();) {
    offsets.push_back(i);
    i += base::DecodeRune(line.substr(i)).width;
  }
  offsets.push_back(line.size());
  return offsets;
}

// Where the columns of a header start, in code points.
std::vector<size_t> columnStarts(std::string_view header) {
  std::vector<size_t> starts;
  std::vector<size_t> offsets = runeOffsets(header);
  for (size_t k = 0; k + 1 < offsets.size(); ++k) {
    bool space = header[offsets[k]] == ' ';
    // Any word after a blank opens a column, so a title of several words yields several starts.
    // "Name Id" gives {0, 5}.
    bool afterSpace = k == 0 || header[offsets[k - 1]] == ' ';
    if (!space && afterSpace) starts.push_back(k);
  }
  return starts;
}

}  // namespace

std::string_view wingetArchitecture(std::string_view goarch) {
  if (goarch == "amd64") return "x64";
  if (goarch == "arm64") return "arm64";
  if (goarch == "386") return "x86";
  return "";
}

// Settled at compile time: an x64 build looks for the x64 package whatever machine it runs on.
std::string_view buildArchitecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return wingetArchitecture("arm64");
#elif defined(__i386__) || defined(_M_IX86)
  return wingetArchitecture("386");
#else
  return wingetArchitecture("amd64");
#endif
}

std::vector<int64_t> packageVersion(std::string_view folderName) {
  std::vector<int64_t> parts;
  size_t first = folderName.find('_');
  if (first == std::string_view::npos) return {0};
  std::string_view version = folderName.substr(first + 1);
  // Without a second "_" the whole remainder is the version.
  version = version.substr(0, version.find('_'));
  for (size_t start = 0;;) {
    size_t dot = version.find('.', start);
    std::string_view part =
        version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The whole part must be a number: "3b", an empty part and a value too large for int64_t all
    // count 0, which keeps the later parts in their positions.
    if (ec != std::errc() || end != part.data() + part.size()) n = 0;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

base::Result<std::filesystem::path> findWinget(const platform::Environment& environment) {
  std::string base = environment.Get("ProgramFiles");
  if (base.empty()) base = kDefaultProgramFiles;
  const std::string pattern = std::string(kAppInstallerPrefix) + "*_" +
                              std::string(buildArchitecture()) + std::string(kPublisherSuffix);

  std::optional<std::filesystem::path> best;
  std::vector<int64_t> bestVersion;
  std::error_code ec;
  // With an error code the constructor does not throw: a missing or unreadable folder sets `ec`,
  // the loop is skipped, and the caller gets kWingetMissingText.
  std::filesystem::directory_iterator it(base::TextPath(base) / kAppsFolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::MatchShellPattern(pattern, name)) continue;
    std::filesystem::path exe = it->path() / kWingetExe;
    // Kept apart from `ec`, so a failed check skips this folder without ending the walk.
    std::error_code statErr;
    if (!std::filesystem::exists(exe, statErr)) continue;
    std::vector<int64_t> version = packageVersion(name);
    if (!best || bestVersion < version) {
      best = std::move(exe);
      bestVersion = std::move(version);
    }
  }
  if (!best) return base::Fail(base::New(kWingetMissingText));
  return *best;
}

std::string wingetError(uint32_t code) {
  const auto& table = wingetErrors();
  auto it = table.find(code);
  if (it == table.end()) return fmt::format("winget a échoué (code 0x{:08X}).", code);
  return fmt::format("{} (code 0x{:08X}).", upperFirst(it->second), code);
}

cmdOutcome runWinget(const wingetDeps& deps, const base::Context& ctx, base::Duration limit,
                     std::vector<std::string> args) {
  base::Result<std::filesystem::path> winget = findWinget(*deps.environment);
  if (!winget) return rejected(winget.error().message());
  // The process is hidden, so nobody could answer a prompt: these flags accept the source terms
  // and turn prompts off.
  args.emplace_back("--accept-source-agreements");
  args.emplace_back("--disable-interactivity");
  cmdOutcome outcome =
      runHidden(deps.process, ctx, limit, winget->parent_path(), *winget, "", args);
  outcome.output = cleanWingetOutput(outcome.output);
  // A run stopped at its limit also ends FAILED with a non-zero code; without the `stopped` test
  // its explanation would be replaced by a winget text.
  if (outcome.status == agentv1::COMMAND_STATUS_FAILED && outcome.exitCode != 0 &&
      outcome.exitCode != -1 && !outcome.stopped) {
    // Exit codes are held signed: -1978334975 becomes 0x8A150101, the form the table uses.
    outcome.error = wingetError(static_cast<uint32_t>(outcome.exitCode));
  }
  return outcome;
}

std::string cleanWingetOutput(std::string_view output) {
  std::string text;
  text.reserve(output.size());
  for (size_t i = 0; i < output.size(); ++i) {
    // CRs before an LF must go first; otherwise the cut at the last CR below would empty every
    // line ending in CR LF.
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text.push_back(output[i]);
  }
  std::string out;
  bool firstKept = true;
  for (std::string_view line : splitLines(text)) {
    // A progress display redraws its line after a CR: only the last drawing counts.
    if (size_t cr = line.rfind('\r'); cr != std::string_view::npos) line = line.substr(cr + 1);
    if (isSpinnerFrame(line)) continue;
    // A line with a bar is dropped whole, its size figures included.
    if (line.find("█") != std::string_view::npos || line.find("▒") != std::string_view::npos) {
      continue;
    }
    // The LF goes before each kept line but the first, so dropped lines leave no gap. A flag is
    // needed because the first kept line may be empty, leaving `out` empty too.
    if (!firstKept) out.push_back('\n');
    firstKept = false;
    // Only the right side is trimmed here: leading blanks hold table cells in their columns.
    out.append(base::TrimRightSpace(line));
  }
  return std::string(base::TrimSpace(out));
}

bool isSeparator(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  return t.size() >= 10 && t.find_first_not_of('-') == std::string_view::npos;
}

std::vector<std::string> sliceColumns(std::string_view line, const std::vector<size_t>& starts) {
  std::vector<size_t> offsets = runeOffsets(line);
  const size_t runes = offsets.size() - 1;
  std::vector<std::string> columns;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t from = starts[k];
    // An empty piece is added rather than skipped, so the result has one entry per start, and
    // parseWingetTable can index it without checking.
    if (from >= runes) {
      columns.emplace_back();
      continue;
    }
    // For "ab" with starts {0, 5}, the first column ends at min(5, 2) = 2 and the second is empty.
    size_t to = k + 1 < starts.size() ? std::min(starts[k + 1], runes) : runes;
    std::string_view piece = line.substr(offsets[from], offsets[to] - offsets[from]);
    columns.emplace_back(base::TrimSpace(piece));
  }
  return columns;
}

std::vector<wingetRow> parseWingetTable(std::string_view cleaned) {
  std::vector<std::string_view> lines = splitLines(cleaned);
  std::vector<wingetRow> rows;
  // Starts at 1 because the header is the line above the separator.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!isSeparator(lines[i])) continue;
    std::vector<size_t> starts = columnStarts(lines[i - 1]);
    if (starts.size() != 4 && starts.size() != 5) continue;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view line = lines[j];
      // A separator that ends these rows is met again by the outer loop, which tries it as the
      // start of another table.
      if (base::TrimSpace(line).empty() || isSeparator(line)) break;
      std::vector<std::string> c = sliceColumns(line, starts);
      wingetRow row{c[0], c[1], c[2], c[3], starts.size() == 5 ? c[4] : std::string()};
      std::string_view id = row.ID;
      // Shortens the view only: row.ID keeps its "…", so callers can still tell a cut id.
      if (id.ends_with(kEllipsis)) id.remove_suffix(kEllipsis.size());
      // This also drops closing sentences that are too short to reach the version columns.
      if (row.Version.empty() || row.Available.empty() || !protocol::ValidPackageID(id)) continue;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace vls::core
