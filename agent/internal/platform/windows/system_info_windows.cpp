/*
 * Answers questions about the machine (names, memory, uptime, processors, product type) by calling
 * Win32 and turning its results into portable values. The processor count is fixed when the object
 * is built and the version function is looked up once for the process; the rest is asked of the
 * system at each call. Names come back as narrow strings, and failed name or memory queries as
 * errors carrying the last Win32 error.
 */
#include "agent/internal/platform/windows/system_info_windows.hpp"

#include <windows.h>

#include <bit>
#include <memory>
#include <string>

#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// Bound by name: ntdll has no import library among the program's, and RtlGetVersion, unlike
// GetVersionEx, tells the truth whatever the program's manifest says.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

RtlGetVersionFunction FindRtlGetVersion() {
  RtlGetVersionFunction function = nullptr;
  Bind(SystemLibrary(L"ntdll.dll"), "RtlGetVersion", function);
  return function;
}

// Counts the set bits of the process's affinity mask, so a process confined to some processors
// gets only those: a mask of 0x0F gives 4. The mask covers one processor group and is zero when
// the process has threads in several; the count then spans all groups, and is never below 1.
uint32_t CountUsableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(process_mask)));
  }
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1;
}

class WindowsSystemInfo final : public SystemInfo {
 public:
  WindowsSystemInfo() : processors_(CountUsableProcessors()) {}

  base::Result<std::string> ComputerName() const override {
    // Starts at 16 units, the 15 of a NetBIOS name plus the NUL. A DNS host name may be longer:
    // with 20 characters the first call fails and sets `units` to 21, and the second pass succeeds
    // with 20.
    DWORD units = MAX_COMPUTERNAME_LENGTH + 1;
    for (;;) {
      std::wstring name(units, L'\0');
      // On success `units` is the length without the NUL; on ERROR_MORE_DATA the size needed.
      if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &units)) {
        return Narrow(std::wstring_view(name.data(), units));
      }
      if (GetLastError() != ERROR_MORE_DATA) {
        return base::Fail(FromLastError("nom de l'ordinateur"));
      }
    }
  }

  base::Result<std::string> DnsDomain(size_t buffer_units) const override {
    // The system is told of `buffer_units` only, NUL included. A longer domain is an error here,
    // not a reason to retry as in ComputerName; a machine without a domain gives an empty string.
    std::wstring domain(buffer_units + 1, L'\0');
    DWORD units = static_cast<DWORD>(buffer_units);
    if (!GetComputerNameExW(ComputerNameDnsDomain, domain.data(), &units)) {
      return base::Fail(FromLastError("domaine de l'ordinateur"));
    }
    return Narrow(std::wstring_view(domain.data(), units));
  }

  base::Result<MemoryStatus> GlobalMemoryStatus() const override {
    MEMORYSTATUSEX status = {};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return base::Fail(FromLastError("mémoire"));
    return MemoryStatus{.total_physical = status.ullTotalPhys,
                        .available_physical = status.ullAvailPhys};
  }

  uint64_t TickCount64() const override { return GetTickCount64(); }

  uint32_t LogicalProcessorCount() const override { return processors_; }

  ProductType OsProductType() const override {
    // Looked up on the first call and kept, even when null: a missing function gives kUnknown from
    // then on.
    static const RtlGetVersionFunction rtl_get_version = FindRtlGetVersion();
    OSVERSIONINFOEXW version = {};
    // This size tells the system that the structure is the extended one, the only one with a
    // product type.
    version.dwOSVersionInfoSize = sizeof version;
    if (rtl_get_version == nullptr || rtl_get_version(&version) != 0) {
      return ProductType::kUnknown;
    }
    switch (version.wProductType) {
      case VER_NT_WORKSTATION:
        return ProductType::kWorkstation;
      case VER_NT_DOMAIN_CONTROLLER:
        return ProductType::kDomainController;
      case VER_NT_SERVER:
        return ProductType::kServer;
      default:
        return ProductType::kUnknown;
    }
  }

 private:
  uint32_t processors_;
};

}  // namespace

std::shared_ptr<SystemInfo> NewWindowsSystemInfo() { return std::make_shared<WindowsSystemInfo>(); }

}  // namespace vls::platform
