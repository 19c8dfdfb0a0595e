// The Windows uninstall registry, one program at a time: reading a program's entry by its
// inventory key and working out how it can be removed without asking anyone.
//
// An inventory key is the program's uninstall subkey name behind its view: "64:" for the native
// key SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, "32:" for the one under
// SOFTWARE\WOW6432Node. It is the `key` of a SoftwareItem and comes back unchanged in a removal
// command.
//
// Pure functions apart from ReadEntry, which reads the registry afresh. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "agent/internal/platform/registry.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::inventory {

// The program's entry is no longer in the registry (it was removed since the inventory).
inline const base::Error errAbsent = base::New("logiciel absent");

inline constexpr std::string_view kUninstallKey64 =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kUninstallKey32 =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// What decides how a program is removed: five values of its uninstall subkey.
struct UninstallEntry {
  std::string subkey;                  // the subkey's name, without view prefix
  std::string display_name;            // "DisplayName", trimmed
  std::string uninstall_string;        // "UninstallString", trimmed
  std::string quiet_uninstall_string;  // "QuietUninstallString", trimmed
  bool windows_installer = false;      // the integer "WindowsInstaller" equals 1

  friend bool operator==(const UninstallEntry&, const UninstallEntry&) = default;
};

// The entry behind `key`. Errors: "logiciel inconnu" for a key that is not "64:" or "32:"
// followed by a subkey name without "\" or "/"; errAbsent when the subkey does not exist; the
// registry's error, unchanged, for any other failure.
base::Result<UninstallEntry> ReadEntry(platform::Registry& registry, std::string_view key);

// How the program can be removed silently: "msi" (Windows Installer with its product code),
// "quiet" (the publisher's silent command), "inno" (an Inno Setup uninstaller) or "" (no silent
// removal; always so for the agent's own entry "VelistoAgent").
std::string UninstallKind(const UninstallEntry& entry);

// The program to start and its full command line.
struct UninstallProgram {
  std::string executable;
  std::string command_line;

  friend bool operator==(const UninstallProgram&, const UninstallProgram&) = default;
};

// The silent removal of `entry`; `system_directory` is the Windows system folder
// ("C:\Windows\System32"), where msiexec.exe lives. An error carries the French explanation for
// the technician (lower case, no final period): "désinstalleur introuvable", "commande de
// désinstallation de l'éditeur inutilisable (chemin incomplet)", "l'agent VELISTO ne se
// désinstalle pas depuis la console", "ce logiciel ne propose pas de désinstallation
// silencieuse : désinstallez-le en prenant la main".
base::Result<UninstallProgram> UninstallCommand(const UninstallEntry& entry,
                                                std::string_view system_directory);

// The pieces of the rules, for the software inventory and for tests.

// A command line cut into its executable and its arguments (see uninstall.cpp for the rules).
struct SplitCommandLine {
  std::string executable;
  std::string arguments;

  friend bool operator==(const SplitCommandLine&, const SplitCommandLine&) = default;
};
SplitCommandLine SplitCommand(std::string_view command);

// The Windows Installer product code of the entry, braced and in upper case, or "".
std::string ProductCode(const UninstallEntry& entry);

}  // namespace vls::inventory
