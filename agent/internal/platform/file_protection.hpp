// The protection of a machine-wide folder and the deletion of files at the next restart.
//
// ProtectFolder gives a folder and everything in it to the administrators alone:
//   Windows: the owner becomes the Administrators group and the DACL the protected DACL of the
//     SDDL text, over the whole tree (TreeSetNamedSecurityInfoW with OWNER and PROTECTED_DACL
//     information); owner and DACL are what a user who made the folder beforehand could use to
//     keep write access.
//   Linux (the stand-in of "Administrators and SYSTEM only"): every entry of the tree is owned by
//     root:root (lchown, links themselves not followed), folders get mode 0700 and files lose
//     every group and other bit; the SDDL text is not read.
// Both refuse a `folder` that is a link (symbolic link, junction or other reparse point) with
// ErrFolderIsLink, so that the protection never lands on a place the link's maker chose.
//
// DeleteAtRestart asks the system to delete a file or an empty folder at the next restart:
//   Windows: MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT) (needs the rights of an
//     administrator).
//   Linux: the request is recorded, one path a line, in <platform root>/pending-deletions.txt;
//     nothing is ever deleted.
//
// Thread safety: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/errors.hpp"

namespace vls::platform {

// The folder given to ProtectFolder is a link ("dossier remplacé par un lien").
extern const base::Error ErrFolderIsLink;

class FileProtection {
 public:
  virtual ~FileProtection() = default;
  // See above. A missing folder is ErrNotExist; a failing call returns its SystemError.
  virtual base::Error ProtectFolder(const std::filesystem::path& folder, std::string_view sddl) = 0;
  virtual base::Error DeleteAtRestart(const std::filesystem::path& path) = 0;
};

}  // namespace vls::platform
