// The system's identity in the SMBIOS firmware table: the UUID and the serial number of its
// System Information structure (type 1). Any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "agent/internal/platform/firmware_tables.hpp"

namespace vls::inventory {

struct SmbiosSystem {
  std::string uuid;           // 32 lower-case hexadecimal digits in table order, or ""
  std::string serial_number;  // trimmed, or ""

  friend bool operator==(const SmbiosSystem&, const SmbiosSystem&) = default;
  // For test failures.
  friend std::ostream& operator<<(std::ostream& out, const SmbiosSystem& s) {
    return out << "{uuid \"" << s.uuid << "\", serial \"" << s.serial_number << "\"}";
  }
};

// Tables larger than this are not read.
inline constexpr uint32_t kMaxSmbiosTableBytes = 1024 * 1024;

// The identity found in a raw table as GetSystemFirmwareTable returned it (its 8-byte header,
// then the structures). Never reads outside `raw`, whatever the header and the structures claim;
// a table without a usable type-1 structure gives two empty texts.
SmbiosSystem ParseRawSmbios(std::span<const uint8_t> raw);

// Reads the raw 'RSMB' table (at most kMaxSmbiosTableBytes) and parses it; two empty texts when
// it cannot be had.
SmbiosSystem ReadSmbiosSystem(const platform::FirmwareTables* tables);

}  // namespace vls::inventory
