#include "agent/internal/platform/windows/volumes_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

// windows.h came after the interface here: its macros would rename the methods (see volumes.hpp).
#undef GetDriveType
#undef GetDiskFreeSpace

namespace vls::platform {
namespace {

DWORD Units(size_t buffer_units) {
  return static_cast<DWORD>(std::min<size_t>(buffer_units, std::numeric_limits<DWORD>::max()));
}

// An empty card reader or optical drive fails at once instead of asking on screen for a disk;
// the thread's previous mode comes back when this goes.
class NoDiskPrompt {
 public:
  NoDiskPrompt() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_); }
  NoDiskPrompt(const NoDiskPrompt&) = delete;
  NoDiskPrompt& operator=(const NoDiskPrompt&) = delete;
  ~NoDiskPrompt() { SetThreadErrorMode(previous_, nullptr); }

 private:
  DWORD previous_ = 0;
};

class WindowsVolumes final : public Volumes {
 public:
  base::Result<std::vector<std::string>> LogicalDriveStrings(size_t buffer_units) const override {
    std::vector<wchar_t> buffer(buffer_units);
    const DWORD length = GetLogicalDriveStringsW(Units(buffer_units), buffer.data());
    if (length == 0) return base::Fail(FromLastError("GetLogicalDriveStringsW"));
    // Too small a buffer: the call copies nothing and answers the size it needs.
    if (length > Units(buffer_units)) {
      return base::Fail(FromWin32(ERROR_INSUFFICIENT_BUFFER, "GetLogicalDriveStringsW"));
    }
    // Each root ends with a NUL, and the list with one more.
    std::vector<std::string> roots;
    for (const wchar_t* root = buffer.data(); *root != L'\0'; root += wcslen(root) + 1) {
      roots.push_back(Narrow(root));
    }
    return roots;
  }

  DriveType GetDriveType(std::string_view root) const override {
    return static_cast<DriveType>(GetDriveTypeW(Wide(root).c_str()));
  }

  base::Result<DiskSpace> GetDiskFreeSpace(std::string_view root) const override {
    NoDiskPrompt no_prompt;
    ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(Wide(root).c_str(), &free_to_caller, &total, &total_free)) {
      return base::Fail(FromLastError("GetDiskFreeSpaceExW " + std::string(root)));
    }
    return DiskSpace{.free_to_caller = free_to_caller.QuadPart,
                     .total = total.QuadPart,
                     .total_free = total_free.QuadPart};
  }

  base::Result<std::string> FileSystemName(std::string_view root,
                                           size_t buffer_units) const override {
    NoDiskPrompt no_prompt;
    std::vector<wchar_t> name(buffer_units);
    if (!GetVolumeInformationW(Wide(root).c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                               name.data(), Units(buffer_units))) {
      return base::Fail(FromLastError("GetVolumeInformationW " + std::string(root)));
    }
    return Narrow(
        std::wstring_view(name.data(), std::find(name.begin(), name.end(), L'\0') - name.begin()));
  }
};

}  // namespace

std::shared_ptr<Volumes> NewWindowsVolumes() { return std::make_shared<WindowsVolumes>(); }

}  // namespace vls::platform
