// The cases every FirmwareTables backend passes, on the machine's own firmware. A backend's test
// file includes this header and runs them with its own backend (INSTANTIATE_TEST_SUITE_P).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/internal/platform/firmware_tables.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct FirmwareTablesBackend {
  std::string name;  // the instantiation's label
  // The machine's tables; a backend with a fallback file looks for it under `root`, an empty
  // folder.
  std::shared_ptr<FirmwareTables> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const FirmwareTablesBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class FirmwareTablesSuite : public ::testing::TestWithParam<FirmwareTablesBackend> {
 protected:
  TempDirForTests temp_;
  std::shared_ptr<FirmwareTables> tables_ = GetParam().make(temp_.path());
};

TEST_P(FirmwareTablesSuite, SmbiosTableReadsInTheSizeItAsks) {
  const uint32_t size = tables_->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, {});
  if (size == 0) GTEST_SKIP() << "this machine gives no SMBIOS table";
  ASSERT_GE(size, 8u);
  ASSERT_LE(size, 1u << 20);

  std::vector<uint8_t> small(4, 0xEE);
  // Too small: nothing copied, the size it needs.
  EXPECT_EQ(tables_->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, small), size);
  EXPECT_EQ(small, std::vector<uint8_t>(4, 0xEE));

  std::vector<uint8_t> table(size);
  ASSERT_EQ(tables_->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, table), size);
  const uint32_t length = table[4] | table[5] << 8 | table[6] << 16 | uint32_t{table[7]} << 24;
  EXPECT_EQ(length, size - 8);  // the header, then the structures
  EXPECT_GE(table[1], 2);       // SMBIOS major version
}

}  // namespace vls::platform
