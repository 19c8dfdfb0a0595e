#include "agent/internal/inventory/smbios.hpp"

#include <gtest/gtest.h>

#include "agent/internal/inventory/fixtures_for_tests.hpp"

namespace vls::inventory {
namespace {

// A System Information structure of `length` formatted bytes (8 to 27) whose serial number is
// string 2, followed by its strings.
std::vector<uint8_t> SystemStructure(uint8_t length, const std::vector<std::string>& strings,
                                     bool closed = true) {
  std::vector<uint8_t> bytes = {1, length, 0x01, 0x00, 1, 2, 3, 2};
  for (uint8_t i = 8; i < length; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i - 8));
  for (const std::string& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  if (strings.empty()) bytes.push_back(0);
  if (closed) bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<uint8_t> kBiosStructure = {0, 4, 0, 0, 'V', 'e', 'n', 'd', 'o', 'r', 0, 0};
const std::vector<uint8_t> kEndStructure = {127, 4, 0x7F, 0, 0, 0};

TEST(SmbiosTest, RealTableGivesItsUuidAndSerialNumber) {
  SmbiosSystem system = ParseRawSmbios(RawTable(RealDmiStructures()));
  EXPECT_EQ(system.uuid, kRealUuid);
  EXPECT_EQ(system.serial_number, kRealSerial);
}

TEST(SmbiosTest, EveryTruncationOfTheRealTableStaysInsideIt) {
  // The header still claims the whole table; only the bytes returned may be read. A cut before
  // the serial number's NUL loses it, a cut inside the formatted part loses the structure.
  std::vector<uint8_t> raw = RawTable(RealDmiStructures());
  for (size_t size = 0; size < raw.size(); ++size) {
    std::vector<uint8_t> cut(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(size));
    SmbiosSystem system = ParseRawSmbios(cut);
    if (!system.uuid.empty()) {
      EXPECT_EQ(system.uuid, kRealUuid) << size;
    }
    if (!system.serial_number.empty()) {
      EXPECT_EQ(system.serial_number, kRealSerial) << size;
    }
  }
  // Type 0 is 24 + 33 bytes; type 1's formatted part (27 bytes) follows, then 4 strings up to
  // the serial number (16 + 28 + 6 + 11 bytes).
  const size_t type1 = 8 + 24 + 16 + 5 + 11 + 1;
  EXPECT_EQ(ParseRawSmbios({raw.data(), type1 + 26}), SmbiosSystem{});
  EXPECT_EQ(ParseRawSmbios({raw.data(), type1 + 27}), (SmbiosSystem{std::string(kRealUuid), ""}));
  EXPECT_EQ(ParseRawSmbios({raw.data(), type1 + 27 + 61}),
            (SmbiosSystem{std::string(kRealUuid), std::string(kRealSerial)}));
}

TEST(SmbiosTest, TheHeaderLengthBoundsTheWalk) {
  std::vector<uint8_t> structures = RealDmiStructures();
  // Claiming only the first structure hides type 1 even though the bytes are there.
  EXPECT_EQ(ParseRawSmbios(RawTable(structures, 24 + 33)), SmbiosSystem{});
  // Claiming more than was returned is bounded by what was returned.
  EXPECT_EQ(ParseRawSmbios(RawTable(structures, 1 << 30)).serial_number, kRealSerial);
}

TEST(SmbiosTest, StructureCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> structures;
    SmbiosSystem want;
  };
  const Case cases[] = {
      {"after another structure",
       Concat({kBiosStructure, SystemStructure(27, {"Maker", "  SN-42  "})}),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "SN-42"}},
      {"length 8 to 23: serial number, no UUID",
       SystemStructure(23, {"Maker", "SN-42"}),
       {"", "SN-42"}},
      {"length 24: UUID",
       SystemStructure(24, {"Maker", "SN-42"}),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "SN-42"}},
      {"serial number string missing",
       SystemStructure(27, {"Maker"}),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", ""}},
      {"empty strings are not counted",
       SystemStructure(27, {"", "Maker", "SN-42"}),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "SN-42"}},
      {"no double NUL after type 1: its complete strings count",
       SystemStructure(27, {"Maker", "SN-42"}, /*closed=*/false),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "SN-42"}},
      {"no double NUL before type 1 ends the walk", Concat({{0, 4, 0, 0, 'V', 'e', 'n', 0}}), {}},
      {"end of table before type 1",
       Concat({kEndStructure, SystemStructure(27, {"Maker", "SN-42"})}),
       {}},
      {"type 1 shorter than 8 is skipped",
       Concat({{1, 6, 0, 0, 1, 2, 0, 0}, SystemStructure(27, {"Maker", "SN-42"})}),
       {"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "SN-42"}},
      {"length below 4 stops", Concat({{0, 3, 0, 0, 0, 0}, SystemStructure(27, {"M", "S"})}), {}},
      {"formatted part past the end", {1, 27, 0, 0, 1, 2, 3, 2, 0, 0}, {}},
      {"fewer than 4 bytes", {1, 27, 0}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRawSmbios(RawTable(c.structures)), c.want) << c.name;
  }
  EXPECT_EQ(ParseRawSmbios(std::vector<uint8_t>{0, 2, 4, 0, 0, 0, 0}), SmbiosSystem{});
}

TEST(SmbiosTest, ReadsTheTableThroughTheFirmwareCall) {
  platform::FakeFirmwareTables tables;
  EXPECT_EQ(ReadSmbiosSystem(&tables), SmbiosSystem{});  // no table
  EXPECT_EQ(ReadSmbiosSystem(nullptr), SmbiosSystem{});

  tables.rsmb = RawTable(RealDmiStructures());
  EXPECT_EQ(ReadSmbiosSystem(&tables).serial_number, kRealSerial);

  struct Case {
    const char* name;
    std::optional<uint32_t> announced, copied;
  };
  const Case refused[] = {
      {"announced above 1 MiB", kMaxSmbiosTableBytes + 1, std::nullopt},
      {"announced too small: the copy does not fit", 100, std::nullopt},
      {"copied more than the buffer", std::nullopt, 2000},
      {"copied fewer than 8 bytes", std::nullopt, 7},
      {"copied nothing", std::nullopt, 0},
  };
  for (const Case& c : refused) {
    tables.announced_size = c.announced;
    tables.copied_size = c.copied;
    EXPECT_EQ(ReadSmbiosSystem(&tables), SmbiosSystem{}) << c.name;
  }
  // Fewer bytes than the table: the walk stops at what was copied.
  tables.announced_size.reset();
  tables.copied_size = 8 + 24 + 33 + 27;
  EXPECT_EQ(ReadSmbiosSystem(&tables), (SmbiosSystem{std::string(kRealUuid), ""}));
}

}  // namespace
}  // namespace vls::inventory
