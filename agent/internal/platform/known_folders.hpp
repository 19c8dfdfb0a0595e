// The folders Windows knows by identity (SHGetKnownFolderPath), for the user the process runs as.
//
// Paths are native std::filesystem::path values. A folder is named, not made: nothing here
// creates it, and it may not exist yet.
//
// The Linux backend takes each folder from the environment variable Windows sets for it, when
// that variable is set and not empty, so tests point them at temporary folders; otherwise from
// a folder under the platform root laid out as on Windows:
//   kProgramData     "ProgramData"   else <root>/ProgramData
//   kProgramFiles    "ProgramFiles"  else <root>/Program Files
//   kWindows         "SystemRoot", then "windir", else <root>/Windows
//   kSystem          kWindows/System32
//   kProfile         "USERPROFILE"   else <root>/Users/<user>, <user> being "USERNAME" or, when
//                                    unset, the Linux account name
//   kRoamingAppData  "AppData"       else kProfile/AppData/Roaming
//   kLocalAppData    "LocalAppData"  else kProfile/AppData/Local
//   kDesktop         kProfile/Desktop
//   kDocuments       kProfile/Documents
//   kDownloads       kProfile/Downloads
//   kPrograms        kRoamingAppData/Microsoft/Windows/Start Menu/Programs
//   kCommonPrograms  kProgramData/Microsoft/Windows/Start Menu/Programs
//   kPublicDesktop   "PUBLIC"        else <root>/Users/Public, then /Desktop
//
// Thread safety: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/environment.hpp"
#include "base/result.hpp"

namespace vls::platform {

enum class KnownFolder {
  kProgramData,     // FOLDERID_ProgramData
  kProgramFiles,    // FOLDERID_ProgramFiles (the 64-bit one)
  kWindows,         // FOLDERID_Windows
  kSystem,          // FOLDERID_System
  kProfile,         // FOLDERID_Profile
  kRoamingAppData,  // FOLDERID_RoamingAppData
  kLocalAppData,    // FOLDERID_LocalAppData
  kDesktop,         // FOLDERID_Desktop
  kPrograms,        // FOLDERID_Programs: the user's Start Menu programs
  kCommonPrograms,  // FOLDERID_CommonPrograms: every user's Start Menu programs
  kPublicDesktop,   // FOLDERID_PublicDesktop: the common desktop
  kDocuments,       // FOLDERID_Documents
  kDownloads,       // FOLDERID_Downloads
};

// "ProgramData", "ProgramFiles", ... (the enumerator's name without its "k").
std::string_view KnownFolderName(KnownFolder folder);

// The folder that the installed service's data goes under when the variable "ProgramData" is
// empty or unset: "C:\ProgramData" on Windows; on Linux the platform root's stand-in of it,
// <root>/ProgramData, made absolute (linux/platform_root_linux.hpp), so that the answer does not
// depend on the working directory.
std::filesystem::path DefaultProgramData(const Environment& environment);

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder's path. A failure (Windows could not resolve it) is a SystemError.
  virtual base::Result<std::filesystem::path> Path(KnownFolder folder) const = 0;
  // The shell's item identifier list of `path` (SHParseDisplayName, then ILGetSize), its bytes
  // up to and including the two closing zero bytes; none when the shell cannot parse the path
  // or gives a size outside 2 to 65,535 bytes. A backend without a shell namespace (Linux)
  // never gives one.
  virtual std::optional<std::string> ItemIDList(const std::filesystem::path& path) const {
    (void)path;
    return std::nullopt;
  }
};

}  // namespace vls::platform
