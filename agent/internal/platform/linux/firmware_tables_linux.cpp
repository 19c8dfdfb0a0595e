/*
 * Answers requests for the raw SMBIOS table in the form Windows gives it. Each call reads the
 * sources again: the kernel's two sysfs files, joined behind an eight-byte header, or else a
 * ready-made file under the platform root. Nothing is cached, so files that appear later are
 * picked up by the same object.
 */
#include "agent/internal/platform/linux/firmware_tables_linux.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace vls::platform {
namespace {

// Bigger than any real table: a file beyond this is not one.
constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

// No value means that the file is missing, unreadable or too big; an empty file gives an empty
// vector.
std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // sysfs reports a size of 4096 or 0 for its files whatever they hold: read to the end.
  if (!ec && size > kMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char chunk[4096];
  // The last read is usually short and fails, yet gcount still tells what it brought. With 5000
  // bytes, the first pass adds 4096 and the second 904.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Checked again while reading, since the size reported above may be lower than what the file
    // holds.
    if (bytes.size() > kMaxFileSize) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

class LinuxFirmwareTables final : public FirmwareTables {
 public:
  LinuxFirmwareTables(std::filesystem::path root, std::filesystem::path sysfs)
      : root_(std::move(root)), sysfs_(std::move(sysfs)) {}

  // Returns the size the table needs, copied or not, so a caller can ask with an empty buffer
  // first and then allocate. 0 means an unsupported request or no table.
  uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t table_id,
                                  std::span<uint8_t> buffer) const override {
    if (provider != kFirmwareProviderRsmb || table_id != 0) return 0;
    std::vector<uint8_t> table = Read();
    if (table.empty() || table.size() > UINT32_MAX) return 0;
    if (table.size() <= buffer.size()) std::copy(table.begin(), table.end(), buffer.begin());
    return static_cast<uint32_t>(table.size());
  }

 private:
  std::vector<uint8_t> Read() const {
    auto dmi = ReadFile(sysfs_ / "DMI");
    auto entry = ReadFile(sysfs_ / "smbios_entry_point");
    // Both files are needed, and an entry point that is not recognized also falls through to the
    // fixture.
    if (dmi && entry) {
      std::vector<uint8_t> raw = RawSmbiosFromSysfs(*dmi, *entry);
      if (!raw.empty()) return raw;
    }
    // Used as it stands: the fixture must already begin with the header that RawSmbiosFromSysfs
    // would add.
    auto fixture = ReadFile(root_ / "firmware" / "RSMB.bin");
    return fixture.value_or(std::vector<uint8_t>{});
  }

  std::filesystem::path root_;
  std::filesystem::path sysfs_;
};

}  // namespace

std::vector<uint8_t> RawSmbiosFromSysfs(const std::vector<uint8_t>& dmi,
                                        const std::vector<uint8_t>& entry_point) {
  auto starts = [&](std::string_view anchor) {
    // The size is compared first, so a short entry point is never read past its end.
    return entry_point.size() >= anchor.size() &&
           std::equal(anchor.begin(), anchor.end(), entry_point.begin());
  };
  uint8_t major = 0, minor = 0, revision = 0;
  // 0x0A bytes are the least that make index 9 exist. The two anchors differ in their fourth
  // character, so neither is taken for the other.
  if (starts("_SM3_") && entry_point.size() >= 0x0A) {
    // 64-bit entry point: major at 7, minor at 8, docrev at 9.
    major = entry_point[7];
    minor = entry_point[8];
    revision = entry_point[9];
  } else if (starts("_SM_") && entry_point.size() >= 0x08) {
    // 32-bit entry point: major at 6, minor at 7; Windows reports a DMI revision of 0.
    major = entry_point[6];
    minor = entry_point[7];
  } else {
    return {};
  }
  // Leaves room for the eight header bytes, so the whole table's size still fits in 32 bits.
  if (dmi.size() > UINT32_MAX - 8) return {};
  uint32_t length = static_cast<uint32_t>(dmi.size());
  // The last four header bytes hold the length of the structures, low byte first and without the
  // header: 6 bytes of structures give 6, 0, 0, 0.
  std::vector<uint8_t> raw = {0,
                              major,
                              minor,
                              revision,
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(length >> 24)};
  raw.insert(raw.end(), dmi.begin(), dmi.end());
  return raw;
}

std::shared_ptr<FirmwareTables> NewLinuxFirmwareTables(std::filesystem::path platform_root,
                                                       std::filesystem::path sysfs_dmi_tables) {
  return std::make_shared<LinuxFirmwareTables>(std::move(platform_root),
                                               std::move(sysfs_dmi_tables));
}

}  // namespace vls::platform
