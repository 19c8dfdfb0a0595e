// Firmware tables for tests: the raw SMBIOS table the test sets, and ways to make the call
// misbehave as a faulty firmware or driver could.
//
// Thread safety: set the table before any other thread reads it.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "agent/internal/platform/firmware_tables.hpp"

namespace vls::platform {

class FakeFirmwareTables final : public FirmwareTables {
 public:
  std::vector<uint8_t> rsmb;  // the raw table with its header; empty: no table (0)
  // When set, the answer to a call with an empty buffer (the size query) instead of the table's
  // size: a firmware that announces a size it does not deliver.
  std::optional<uint32_t> announced_size;
  // When set, the answer to a call that copied the table instead of its size: a call that claims
  // to have written more or fewer bytes than it did.
  std::optional<uint32_t> copied_size;

  uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t table_id,
                                  std::span<uint8_t> buffer) const override {
    if (provider != kFirmwareProviderRsmb || table_id != 0 || rsmb.empty()) return 0;
    uint32_t size = static_cast<uint32_t>(rsmb.size());
    if (buffer.empty() && announced_size) return *announced_size;
    if (rsmb.size() > buffer.size()) return size;
    std::copy(rsmb.begin(), rsmb.end(), buffer.begin());
    return copied_size.value_or(size);
  }
};

}  // namespace vls::platform
