/*
 * Reads one uninstall entry from the registry and works out a command that removes the program
 * silently. UninstallCommand asks UninstallKind for the method, which tries the product code, then
 * the publisher's quiet command, then an Inno Setup uninstaller; the first match wins, so the
 * order matters. ProductCode and SplitCommand serve both the choice and the building of the
 * command, which keeps the two steps in agreement. Publisher and Inno executables must be full
 * drive paths, apart from a bare msiexec, which is mapped to the system folder.
 */
#include "agent/internal/inventory/uninstall.hpp"

#include "agent/internal/inventory/registry_values.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"

namespace vls::inventory {
namespace {

constexpr std::string_view kAgentSubkey = "VelistoAgent";
// 32 hexadecimal digits, 4 dashes and 2 braces.
constexpr size_t kBracedGuidLength = 38;

const base::Error errUnknownSoftware = base::New("logiciel inconnu");

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether `text` at `pos` holds {8-4-4-4-12 hexadecimal digits}.
bool BracedGuidAt(std::string_view text, size_t pos) {
  // `pos` must not exceed the size, or this unsigned subtraction wraps and the test passes;
  // callers give 0 or a position returned by find.
  if (text.size() - pos < kBracedGuidLength) return false;
  std::string_view guid = text.substr(pos, kBracedGuidLength);
  if (guid.front() != '{' || guid.back() != '}') return false;
  for (size_t i = 1; i < kBracedGuidLength - 1; ++i) {
    // Index 0 is the brace, so the first group fills 1 to 8 and the dashes fall at 9, 14, 19 and
    // 24.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? guid[i] != '-' : !IsHex(guid[i])) return false;
  }
  return true;
}

// The first braced GUID in `text`, or "".
std::string_view FindBracedGuid(std::string_view text) {
  // The search resumes one character after a brace that failed, so a stray "{" just before a real
  // GUID does not hide it.
  for (size_t pos = text.find('{'); pos != std::string_view::npos; pos = text.find('{', pos + 1)) {
    if (BracedGuidAt(text, pos)) return text.substr(pos, kBracedGuidLength);
  }
  return {};
}

// The position of `needle` (ASCII lower case) in `text` compared without regard to ASCII case:
// positions stay those of `text`, which a Unicode case mapping would not guarantee.
size_t FindAsciiFold(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t j = 0; j < needle.size() && same; ++j) same = AsciiLower(text[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool EndsWithAsciiFold(std::string_view text, std::string_view suffix) {
  // The size test comes first to keep the subtraction from wrapping. `suffix` must be in lower
  // case, since FindAsciiFold folds `text` alone.
  return text.size() >= suffix.size() &&
         FindAsciiFold(text.substr(text.size() - suffix.size()), suffix) == 0;
}

// "^[A-Za-z]:\\": an absolute path on a drive.
bool StartsWithDrivePath(std::string_view path) {
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && path[2] == '\\';
}

// What follows the last "\" or "/".
std::string_view FileName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "(?i)^unins[0-9]{3}\.exe$": the uninstaller that Inno Setup installs beside the program.
bool IsInnoUninstaller(std::string_view name) {
  // 12 is "unins" (5), three digits and ".exe" (4). Testing it first keeps indexes 5 to 7 and
  // substr(8) in range.
  if (name.size() != 12 || FindAsciiFold(name, "unins") != 0) return false;
  for (size_t i = 5; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return FindAsciiFold(name.substr(8), ".exe") == 0;
}

bool IsAgentEntry(const UninstallEntry& entry) {
  // Registry key names ignore case, so "velistoagent" opens the same key and has to be recognised
  // too.
  return base::EqualFold(entry.subkey, kAgentSubkey);
}

std::string Quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string MsiexecPath(std::string_view system_directory) {
  while (!system_directory.empty() && system_directory.back() == '\\') {
    system_directory.remove_suffix(1);
  }
  return std::string(system_directory) + "\\msiexec.exe";
}

}  // namespace

// A quoted executable ends at the next quote. An unquoted one ends after the first ".exe", so a
// path with spaces survives: in "C:\Program Files\Foo\Uninst.EXE /S" the match is at 27 and the
// cut at 31, leaving "/S" as arguments. Without ".exe" the first space is the cut. An empty
// executable tells callers that there is no usable command.
SplitCommandLine SplitCommand(std::string_view command) {
  std::string_view text = base::TrimSpace(command);
  if (text.empty()) return {};
  if (text.front() == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return {};
    return {std::string(text.substr(1, close - 1)),
            std::string(base::TrimSpace(text.substr(close + 1)))};
  }
  size_t cut;
  if (size_t exe = FindAsciiFold(text, ".exe"); exe != std::string_view::npos) {
    cut = exe + 4;
  } else {
    // With no space, find returns npos and the minimum takes the whole text.
    cut = std::min(text.find(' '), text.size());
  }
  return {std::string(text.substr(0, cut)), std::string(base::TrimSpace(text.substr(cut)))};
}

std::string ProductCode(const UninstallEntry& entry) {
  // The flag and the GUID name are both required: a subkey may be named by a GUID without being a
  // Windows Installer product.
  if (entry.windows_installer && entry.subkey.size() == kBracedGuidLength &&
      BracedGuidAt(entry.subkey, 0)) {
    return AsciiUpper(entry.subkey);
  }
  if (base::ToLower(entry.uninstall_string).find("msiexec") != std::string::npos) {
    // No GUID gives an empty view and so "", which UninstallKind reads as not "msi".
    return AsciiUpper(FindBracedGuid(entry.uninstall_string));
  }
  return {};
}

std::string UninstallKind(const UninstallEntry& entry) {
  // Tested before the other rules, so that the agent's entry gets "" even when it holds a product
  // code or a quiet command.
  if (IsAgentEntry(entry)) return "";
  if (!ProductCode(entry).empty()) return "msi";
  if (!SplitCommand(entry.quiet_uninstall_string).executable.empty()) return "quiet";
  if (EndsWithAsciiFold(entry.subkey, "_is1") &&
      IsInnoUninstaller(FileName(SplitCommand(entry.uninstall_string).executable))) {
    return "inno";
  }
  return "";
}

base::Result<UninstallProgram> UninstallCommand(const UninstallEntry& entry,
                                                std::string_view system_directory) {
  std::string kind = UninstallKind(entry);
  if (kind == "msi") {
    std::string msiexec = MsiexecPath(system_directory);
    // Only the product code is taken from the entry: "MsiExec.exe /I{...}" still becomes a removal
    // with /x. The line is built before `msiexec` is moved from.
    std::string line =
        Quoted(msiexec) + " /x " + ProductCode(entry) + " /qn /norestart REBOOT=ReallySuppress";
    return UninstallProgram{std::move(msiexec), std::move(line)};
  }
  if (kind == "inno") {
    std::string exe = SplitCommand(entry.uninstall_string).executable;
    // A quote inside the path would end the quoted program early and hand the rest of the line
    // to it as arguments: such a path is not a usable one.
    if (!StartsWithDrivePath(exe) || exe.find('"') != std::string::npos) {
      return base::Fail(base::New("désinstalleur introuvable"));
    }
    std::string line = Quoted(exe) + " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
    return UninstallProgram{std::move(exe), std::move(line)};
  }
  if (kind == "quiet") {
    SplitCommandLine split = SplitCommand(entry.quiet_uninstall_string);
    std::string exe = split.executable;
    // Only a name without a folder is mapped: "MsiExec.exe" is lowered, loses its last 4
    // characters and matches "msiexec". Another bare name, such as "uninst.exe", stays as it is
    // and fails the drive path test below.
    if (exe.find_first_of("\\/") == std::string::npos) {
      std::string name = base::ToLower(exe);
      if (name.ends_with(".exe")) name.resize(name.size() - 4);
      if (name == "msiexec") exe = MsiexecPath(system_directory);
    }
    if (!StartsWithDrivePath(exe) || exe.find('"') != std::string::npos) {
      return base::Fail(
          base::New("commande de désinstallation de l'éditeur inutilisable (chemin incomplet)"));
    }
    std::string line = Quoted(exe);
    if (!split.arguments.empty()) line += " " + split.arguments;
    return UninstallProgram{std::move(exe), std::move(line)};
  }
  // The kind is "" here, either for the agent or for want of a silent method; the agent gets its
  // own explanation.
  if (IsAgentEntry(entry)) {
    return base::Fail(base::New("l'agent VELISTO ne se désinstalle pas depuis la console"));
  }
  return base::Fail(base::New(
      "ce logiciel ne propose pas de désinstallation silencieuse : désinstallez-le en prenant la "
      "main"));
}

base::Result<UninstallEntry> ReadEntry(platform::Registry& registry, std::string_view key) {
  std::string_view parent;
  if (key.starts_with("64:")) {
    parent = kUninstallKey64;
  } else if (key.starts_with("32:")) {
    parent = kUninstallKey32;
  } else {
    return base::Fail(errUnknownSoftware);
  }
  // Both prefixes are three characters long.
  std::string_view subkey = key.substr(3);
  // The name must be a direct child of the uninstall key; a separator would let it reach another
  // level.
  if (subkey.empty() || subkey.find_first_of("\\/") != std::string_view::npos) {
    return base::Fail(errUnknownSoftware);
  }
  // Both branches are opened in the 64-bit view, because the 32-bit one is already spelled out
  // through WOW6432Node in its path.
  auto opened = registry.OpenKey(
      platform::RootKey::kLocalMachine, std::string(parent) + "\\" + std::string(subkey),
      platform::KeyAccess::kQueryValue | platform::KeyAccess::kWow64_64Key);
  if (!opened) {
    // Only a missing subkey becomes errAbsent, so a caller can tell a program already gone from a
    // registry that could not be read.
    if (base::Is(opened.error(), platform::ErrNotExist)) return base::Fail(errAbsent);
    return base::Fail(opened.error());
  }
  platform::Key* entry_key = opened->get();
  // `subkey` keeps the spelling of `key`, which may differ in case from the registry's.
  return UninstallEntry{
      .subkey = std::string(subkey),
      .display_name = ReadText(entry_key, "DisplayName"),
      .uninstall_string = ReadText(entry_key, "UninstallString"),
      .quiet_uninstall_string = ReadText(entry_key, "QuietUninstallString"),
      .windows_installer = ReadInteger(entry_key, "WindowsInstaller") == 1,
  };
}

}  // namespace vls::inventory
