/*
 * Turns a folder's enumerator into a fixed name; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "agent/internal/platform/known_folders.hpp"

namespace vls::platform {

std::string_view KnownFolderName(KnownFolder folder) {
  // There is no default case, so a compiler that checks enum switches can report an enumerator
  // added without a name.
  switch (folder) {
    case KnownFolder::kProgramData:
      return "ProgramData";
    case KnownFolder::kProgramFiles:
      return "ProgramFiles";
    case KnownFolder::kWindows:
      return "Windows";
    case KnownFolder::kSystem:
      return "System";
    case KnownFolder::kProfile:
      return "Profile";
    case KnownFolder::kRoamingAppData:
      return "RoamingAppData";
    case KnownFolder::kLocalAppData:
      return "LocalAppData";
    case KnownFolder::kDesktop:
      return "Desktop";
    case KnownFolder::kPrograms:
      return "Programs";
    case KnownFolder::kCommonPrograms:
      return "CommonPrograms";
    case KnownFolder::kPublicDesktop:
      return "PublicDesktop";
    case KnownFolder::kDocuments:
      return "Documents";
    case KnownFolder::kDownloads:
      return "Downloads";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Unknown";
}

}  // namespace vls::platform
