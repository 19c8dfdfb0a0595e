/*
 * Checks the header built from each kind of entry point, then the order of the sources and the
 * buffer rules, on files written to a temporary folder. The shared suite runs on the machine's own
 * tables instead.
 */
#include "agent/internal/platform/linux/firmware_tables_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/suites/firmware_tables_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// The machine's own tables, from the kernel's export.
std::shared_ptr<FirmwareTables> MachineFirmwareTables(const fs::path& root) {
  // Leaves out the second argument, so the default sysfs folder is used.
  return NewLinuxFirmwareTables(root);
}

INSTANTIATE_TEST_SUITE_P(Linux, FirmwareTablesSuite,
                         ::testing::Values(FirmwareTablesBackend{"Linux", MachineFirmwareTables}));

// Creates the parent folder first, because opening the stream would not.
void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> EntryPoint32(uint8_t major, uint8_t minor) {
  // The padding brings the entry to the size stated in its sixth byte, 0x1F.
  std::vector<uint8_t> entry = {'_', 'S', 'M', '_', 0, 0x1F, major, minor};
  entry.resize(0x1F, 0);
  return entry;
}

std::vector<uint8_t> EntryPoint64(uint8_t major, uint8_t minor, uint8_t docrev) {
  std::vector<uint8_t> entry = {'_', 'S', 'M', '3', '_', 0, 0x18, major, minor, docrev};
  entry.resize(0x18, 0);
  return entry;
}

// Six bytes, hence the 6 in the headers expected below.
const std::vector<uint8_t> kStructures = {127, 4, 0, 0, 0, 0};

TEST(RawSmbiosFromSysfsTest, HeaderFromTheEntryPoint) {
  EXPECT_EQ(RawSmbiosFromSysfs(kStructures, EntryPoint32(2, 7)),
            (std::vector<uint8_t>{0, 2, 7, 0, 6, 0, 0, 0, 127, 4, 0, 0, 0, 0}));
  // The 64-bit form carries a revision, here 1, where the 32-bit form above gives 0.
  EXPECT_EQ(RawSmbiosFromSysfs(kStructures, EntryPoint64(3, 4, 1)),
            (std::vector<uint8_t>{0, 3, 4, 1, 6, 0, 0, 0, 127, 4, 0, 0, 0, 0}));
  EXPECT_TRUE(RawSmbiosFromSysfs(kStructures, {'_', 'D', 'M', 'I', '_'}).empty());
  // The anchor is right, but four bytes are too few to hold the versions at 6 and 7.
  EXPECT_TRUE(RawSmbiosFromSysfs(kStructures, {'_', 'S', 'M', '_'}).empty());
}

TEST(LinuxFirmwareTablesTest, SysfsFirstThenTheFixture) {
  TempDirForTests temp;
  fs::path sysfs = temp.path() / "sys";
  auto tables = NewLinuxFirmwareTables(temp.path(), sysfs);
  // Neither source exists yet, so there is no table. The same object must find the files written
  // below.
  EXPECT_EQ(tables->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, {}), 0u);

  std::vector<uint8_t> fixture = {0, 2, 4, 0, 6, 0, 0, 0, 127, 4, 0, 0, 0, 0};
  Write(temp.path() / "firmware" / "RSMB.bin", fixture);
  EXPECT_EQ(tables->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, {}), fixture.size());

  // Seven bytes of structures, one more than in the fixture: 8 + 7 = 15 against 14, so the size
  // alone tells which source answered.
  Write(sysfs / "DMI", {127, 4, 0, 0, 0, 0, 0});
  Write(sysfs / "smbios_entry_point", EntryPoint64(3, 2, 0));
  // The filler would show even a partial copy.
  std::vector<uint8_t> small(10, 0xEE);
  // Too small: nothing copied, the size it needs.
  EXPECT_EQ(tables->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, small), 15u);
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0xEE));
  std::vector<uint8_t> buffer(15);
  EXPECT_EQ(tables->GetSystemFirmwareTable(kFirmwareProviderRsmb, 0, buffer), 15u);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 3, 2, 0, 7, 0, 0, 0, 127, 4, 0, 0, 0, 0, 0}));

  // Another provider and another table id both give 0, although a table is there to return.
  EXPECT_EQ(tables->GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, buffer), 0u);
  EXPECT_EQ(tables->GetSystemFirmwareTable(kFirmwareProviderRsmb, 1, buffer), 0u);
}

}  // namespace
}  // namespace vls::platform
