// The Linux backend of the firmware tables (see firmware_tables.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "agent/internal/platform/firmware_tables.hpp"

namespace vls::platform {

inline constexpr std::string_view kSysfsDmiTables = "/sys/firmware/dmi/tables";

// The raw SMBIOS table in GetSystemFirmwareTable's form (header and structures), built from the
// kernel's export: `dmi` the structures (the DMI file), `entry_point` the SMBIOS entry point
// (smbios_entry_point), from which the versions come. Empty when the entry point is neither a
// 32-bit "_SM_" nor a 64-bit "_SM3_" one.
std::vector<uint8_t> RawSmbiosFromSysfs(const std::vector<uint8_t>& dmi,
                                        const std::vector<uint8_t>& entry_point);

// Tables from `sysfs_dmi_tables` (the folder holding DMI and smbios_entry_point) when both files
// can be read, else from `platform_root`/firmware/RSMB.bin.
std::shared_ptr<FirmwareTables> NewLinuxFirmwareTables(
    std::filesystem::path platform_root,
    std::filesystem::path sysfs_dmi_tables = std::filesystem::path(kSysfsDmiTables));

}  // namespace vls::platform
