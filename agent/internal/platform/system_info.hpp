// Facts about the machine and its operating system.
//
// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace vls::platform {

// What GlobalMemoryStatusEx tells of physical memory, in bytes.
struct MemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
};

// The product type byte of the operating-system version (RtlGetVersion, wProductType).
enum class ProductType : uint8_t {
  kUnknown = 0,
  kWorkstation = 1,       // VER_NT_WORKSTATION
  kDomainController = 2,  // VER_NT_DOMAIN_CONTROLLER
  kServer = 3,            // VER_NT_SERVER
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The computer's physical DNS host name, without its domain (GetComputerNameExW with
  // ComputerNamePhysicalDnsHostname). Linux: gethostname up to its first ".".
  virtual base::Result<std::string> ComputerName() const = 0;
  // The DNS domain the computer belongs to (GetComputerNameExW with ComputerNameDnsDomain into a
  // buffer of `buffer_units` UTF-16 units); "" when it is not joined to one. A name that does not
  // fit the buffer is an error. Linux: what follows the first "." of the host name.
  virtual base::Result<std::string> DnsDomain(size_t buffer_units) const = 0;
  // Physical memory (GlobalMemoryStatusEx). Linux: sysinfo.
  virtual base::Result<MemoryStatus> GlobalMemoryStatus() const = 0;
  // Milliseconds since the system started (GetTickCount64), time asleep included. Linux:
  // CLOCK_BOOTTIME.
  virtual uint64_t TickCount64() const = 0;
  // The number of logical processors this process may run on, as it was when the facility was
  // made (the process's affinity mask at start).
  virtual uint32_t LogicalProcessorCount() const = 0;
  // The operating system's product type (RtlGetVersion). Linux: the registry stand-in's
  // HKLM\SYSTEM\CurrentControlSet\Control\ProductOptions "ProductType", as Windows keeps it
  // ("WinNT" workstation, "LanmanNT" domain controller, "ServerNT" server); a workstation when
  // the value is absent or unknown.
  virtual ProductType OsProductType() const = 0;
};

}  // namespace vls::platform
