#include "agent/internal/service/acl.hpp"

#include "agent/internal/service/names.hpp"

namespace vls::service {

base::Error restrictACL(const platform::System& system, const std::filesystem::path& folder) {
  return system.file_protection->ProtectFolder(folder, kProtectedFolderSddl);
}

base::Error protectDataDirectory(const platform::System& system, const config::Paths& paths,
                                 const std::vector<std::filesystem::path>& more) {
  // The inner folders one by one first: the protection refuses each one that is a link (a
  // symbolic link, or on Windows a junction, which the walk of the base would not tell).
  std::vector<std::filesystem::path> folders{paths.StateDir, paths.LogDir};
  folders.insert(folders.end(), more.begin(), more.end());
  folders.push_back(paths.Base);
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    bool present = std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
    if (!present && folder != paths.Base) continue;
    if (base::Error err = restrictACL(system, folder)) {
      return base::Errorf("ACL de {}: {}", folder.string(), err);
    }
  }
  return {};
}

}  // namespace vls::service
