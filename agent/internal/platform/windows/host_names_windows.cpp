#include "agent/internal/platform/windows/host_names_windows.hpp"

#include <windows.h>

#include <string>

namespace vls::platform {

std::filesystem::path WindowsHostsFile() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    // The length without its NUL when the folder fits, else the size it needs.
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return {};
    const bool fits = length < folder.size();
    folder.resize(length);
    if (fits) break;
  }
  return std::filesystem::path(folder) / "drivers" / "etc" / "hosts";
}

std::shared_ptr<HostNames> NewWindowsHostNames() { return NewHostsFileNames(WindowsHostsFile()); }

}  // namespace vls::platform
