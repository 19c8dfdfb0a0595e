/*
 * Puts a new owner and access list on a folder and all that lies below it, and registers paths for
 * deletion at the next restart. ProtectFolder checks the path, then parses the SDDL and builds the
 * owner's SID, and writes last, so a failure in an earlier step leaves the tree untouched.
 */
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "agent/internal/platform/windows/file_protection_windows.hpp"
#include "agent/internal/platform/windows/security_descriptor_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

class WindowsFileProtection final : public FileProtection {
 public:
  base::Error ProtectFolder(const std::filesystem::path& folder, std::string_view sddl) override {
    // For a link this gives the attributes of the link itself, not of its target, which lets the
    // next test see it.
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FromLastError();
    // A junction or a symbolic link: the protection would land where its maker chose.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ErrFolderIsLink;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FromWin32(ERROR_DIRECTORY);

    base::Result<OwnedSecurityDescriptor> descriptor = SecurityDescriptorFromSddl(sddl);
    if (!descriptor) return descriptor.error();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Points into the descriptor, which has to outlive the tree call below.
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor->get(), &present, &dacl, &defaulted)) {
      return FromLastError();
    }
    // The Administrators group as the owner of the whole tree.
    std::vector<BYTE> admins(SECURITY_MAX_SID_SIZE);
    // Goes in as the buffer's capacity and comes out as the SID's real length.
    DWORD size = static_cast<DWORD>(admins.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins.data(), &size)) {
      return FromLastError();
    }
    // The call takes a non-const string, so it gets a writable copy.
    std::wstring path = folder.wstring();
    DWORD status =
        TreeSetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  admins.data(), nullptr, dacl, nullptr, TREE_SEC_INFO_SET, nullptr,
                                  ProgressInvokeNever, nullptr);
    // The status is the return value here; GetLastError is not involved.
    if (status != ERROR_SUCCESS) return FromWin32(status);
    return {};
  }

  base::Error DeleteAtRestart(const std::filesystem::path& path) override {
    // A null target together with the delay flag means deletion. Success says only that the
    // request is registered, and a folder must be empty by the restart to go.
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return FromLastError();
    return {};
  }
};

}  // namespace

std::shared_ptr<FileProtection> NewWindowsFileProtection() {
  return std::make_shared<WindowsFileProtection>();
}

}  // namespace vls::platform
