// The machine's hardware keys of the registry stand-in, filled from the machine's own facts as
// Windows fills HKLM\HARDWARE at every boot:
//
//   HARDWARE\DESCRIPTION\System\CentralProcessor\0   ProcessorNameString, VendorIdentifier
//                                                    from /proc/cpuinfo ("model name",
//                                                    "vendor_id" of the first processor)
//   HARDWARE\DESCRIPTION\System\BIOS                 SystemManufacturer, SystemProductName,
//                                                    BIOSVendor, BIOSVersion, BIOSReleaseDate
//                                                    from /sys/class/dmi/id (sys_vendor,
//                                                    product_name, bios_vendor, bios_version,
//                                                    bios_date)
//
// NewSystem overlays them, read by each process, on the registry's machine hive without writing
// them (volatile_keys_linux.hpp). FillHardwareKeys writes them instead, for a test that wants
// them in the hive files: facts that cannot be read leave their value as it is; a value already
// holding the fact is not written again.
#pragma once

#include <filesystem>
#include <vector>

#include "agent/internal/platform/linux/volatile_keys_linux.hpp"
#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

// The facts found under `facts_root` (as below) that can be read, as values of those keys.
std::vector<VolatileValue> HardwareFacts(
    const std::filesystem::path& facts_root = std::filesystem::path("/"));

// Fills the keys from the facts found under `facts_root` ("/" for the machine's own: the files
// are `facts_root`/proc/cpuinfo and `facts_root`/sys/class/dmi/id/...). The error joins the
// writes that failed.
base::Error FillHardwareKeys(Registry& registry,
                             const std::filesystem::path& facts_root = std::filesystem::path("/"));

}  // namespace vls::platform
