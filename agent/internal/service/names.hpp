// The fixed names and places of an installed agent, shared by installation, upgrade, repair and
// removal.
#pragma once

#include <filesystem>

#include "agent/internal/platform/system.hpp"
#include "base/time.hpp"

namespace vls::service {

inline constexpr const char* kServiceName = "VelistoAgent";
inline constexpr const char* kServiceDisplayName = "VELISTO SERVICE";
inline constexpr const char* kServiceDescription =
    "Agent de téléassistance et de gestion de parc ORVANE. Toute session à distance est "
    "signalée à l'utilisateur. Désinstallable par un administrateur.";

// The program folder's name, under ProgramFiles, and the installed program's file name (the
// same on every system, so that an uninstall entry and a service image read alike).
inline constexpr const char* kProductFolder = "VELISTO";
inline constexpr const char* kProgramFileName = "vls-agent.exe";

// The uninstall entry, under HKEY_LOCAL_MACHINE (64-bit view).
inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelistoAgent";
// The maker's web site, a setting of the build (the entry's URLInfoAbout).
inline constexpr const char* kMakerSite = "https://www.orvane.fr";

// The machine-wide lock of every maintenance operation, and its security descriptor.
inline constexpr const char* kMaintenanceMutex = "Global\\VelistoMaintenance";
inline constexpr const char* kMaintenanceMutexSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
// The protected DACL of the data folders: LocalSystem and Administrators only, inherited.
inline constexpr const char* kProtectedFolderSddl = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The folder of program backups in the data directory's base folder.
inline constexpr const char* kBackupsFolder = "backups";

// The program directory: "VELISTO" under the variable "ProgramFiles", or under the system's
// program files folder when the variable is empty.
std::filesystem::path ProgramDir(const platform::System& system);
// The installed program file in it.
std::filesystem::path InstalledProgram(const platform::System& system);

}  // namespace vls::service
