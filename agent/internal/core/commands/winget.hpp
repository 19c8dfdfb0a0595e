// The package manager of the App Installer (winget.exe), as every software executor drives it:
// where it is, how it is started, what its exit codes mean, and how its tables are read.
//
// findWinget, done afresh for every call: the base is the variable "ProgramFiles" (or
// "C:\Program Files" when empty); the candidates are
//   <base>\WindowsApps\Microsoft.DesktopAppInstaller_*_<arch>__8wekyb3d8bbwe\winget.exe
// with <arch> the build's architecture name (wingetArchitecture); the one whose folder has the
// highest packageVersion wins. None: kWingetMissingText.
//
// runWinget: REJECTED, -1, kWingetMissingText without winget; otherwise runHidden in winget's
// folder with the caller's arguments followed by "--accept-source-agreements" and
// "--disable-interactivity", the output cleaned (cleanWingetOutput), and for a FAILED run with
// an exit code of winget's own (not 0, not -1, and not a run the process runner ended at its
// limit or at the agent's stop, whose texts stay) the error text wingetError(code).
//
// Blocking (runWinget) on the command runner's task; the rest is pure, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/core/commands/command_outcome.hpp"
#include "agent/internal/core/commands/hidden_process.hpp"
#include "agent/internal/platform/environment.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::core {

inline constexpr const char* kWingetMissingText =
    "winget est absent de ce poste (Windows 10 1809 ou plus récent, avec le « Programme "
    "d'installation d'application » du Microsoft Store)";
inline constexpr std::string_view kDefaultProgramFiles = "C:\\Program Files";

// winget's codes that the executors look at.
inline constexpr uint32_t kWingetNoApplicableUpdate = 0x8A15002B;

// What running winget needs. Plain value.
struct wingetDeps {
  std::shared_ptr<platform::Environment> environment;  // "ProgramFiles"
  processDeps process;
};

// The App Installer's architecture name for a Go-style architecture ("amd64" -> "x64",
// "arm64" -> "arm64", "386" -> "x86"; "" for another), and this build's.
std::string_view wingetArchitecture(std::string_view goarch);
std::string_view buildArchitecture();

// The package version of an App Installer folder name: the part between its first and second
// "_", split at "." into numbers (a part that is not a number counts 0). Compared as vectors:
// part by part, a prefix lower than what it begins.
std::vector<int64_t> packageVersion(std::string_view folderName);

base::Result<std::filesystem::path> findWinget(const platform::Environment& environment);

cmdOutcome runWinget(const wingetDeps& deps, const base::Context& ctx, base::Duration limit,
                     std::vector<std::string> args);

// The French text of a winget exit code: the known code's text with an upper-case first letter
// and " (code 0x8A150101)." after it, or "winget a échoué (code 0x%08X).".
std::string wingetError(uint32_t code);

// winget's output without its progress display (see winget.cpp for the rules).
std::string cleanWingetOutput(std::string_view output);

// One row of a winget table, its columns as printed.
struct wingetRow {
  std::string Name, ID, Version, Available, Source;
  friend bool operator==(const wingetRow&, const wingetRow&) = default;
};

// A separator line: at least 10 characters once trimmed, all of them "-".
bool isSeparator(std::string_view line);
// `line` cut at the column starts `starts` (positions in code points), each piece trimmed; a
// column starting beyond the line's end is empty.
std::vector<std::string> sliceColumns(std::string_view line, const std::vector<size_t>& starts);
// Every table of a cleaned output, rows in output order: a header of 4 or 5 columns above a
// separator line (never the first line) opens a table, whose rows run to the first empty line,
// the next separator or the end; a row is kept when its version and available version are not
// empty and its id, less a final "…", is a valid package id.
std::vector<wingetRow> parseWingetTable(std::string_view cleaned);

// The ellipsis that ends an id winget had to cut.
inline constexpr std::string_view kEllipsis = "…";

}  // namespace vls::core
