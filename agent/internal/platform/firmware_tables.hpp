// Firmware tables, read as GetSystemFirmwareTable gives them.
//
// The raw SMBIOS table (provider 'RSMB', table 0) is an 8-byte header followed by the SMBIOS
// structures:
//   byte 0  Used20CallingMethod   byte 1  SMBIOS major version   byte 2  minor version
//   byte 3  DMI revision          bytes 4 to 7  length of the structures (little-endian)
//
// The Linux backend builds that form from /sys/firmware/dmi/tables/DMI, the versions coming from
// the entry point beside it (smbios_entry_point, "_SM_" or "_SM3_"), when those files can be
// read; otherwise it reads <platform root>/firmware/RSMB.bin, a raw table with its header, put
// there by hand or by a test. Other providers and tables are not supported.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vls::platform {

inline constexpr uint32_t kFirmwareProviderRsmb = 0x52534D42;  // 'RSMB'

class FirmwareTables {
 public:
  virtual ~FirmwareTables() = default;
  // GetSystemFirmwareTable: copies the table into `buffer` when it fits and returns its size in
  // bytes; when it does not fit (an empty buffer asks for the size), copies nothing and returns
  // the size it needs. 0 when the table cannot be read.
  virtual uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t table_id,
                                          std::span<uint8_t> buffer) const = 0;
};

}  // namespace vls::platform
