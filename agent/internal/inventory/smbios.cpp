/*
 * Finds the System Information structure in a raw SMBIOS table and takes the serial number and
 * UUID from it. The reader fetches the table through the firmware interface and hands the copied
 * bytes to the parser, which walks from structure to structure. Each step needs the end of the
 * current string set to find the next structure, so a malformed length or an unclosed set ends the
 * walk.
 */
#include "agent/internal/inventory/smbios.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "base/unicode.hpp"

namespace vls::inventory {
namespace {

constexpr size_t kRawHeaderBytes = 8;
constexpr uint8_t kSystemInformation = 1;
constexpr uint8_t kEndOfTable = 127;

// Needs at least 4 bytes; the indexes are not checked here.
uint32_t ReadLittle32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The strings of the set that starts at `start`, and where the next structure begins (the
// position after the set's double NUL); no next position when the set is not closed before the
// end of `data`. Only strings that end with their NUL inside `data` are kept.
struct StringSet {
  // Views into the table bytes, valid only as long as that buffer lives.
  std::vector<std::string_view> strings;
  std::optional<size_t> next;
};

// For the bytes "AB", NUL, "C", NUL, NUL it keeps "AB" and "C" and sets `next` to start + 6. A set
// without strings is just two NULs and gives start + 2.
StringSet ReadStringSet(std::span<const uint8_t> data, size_t start) {
  StringSet set;
  const auto* chars = reinterpret_cast<const char*>(data.data());
  size_t piece = start;
  for (size_t i = start; i < data.size(); ++i) {
    if (data[i] != 0) continue;
    if (i > piece) set.strings.emplace_back(chars + piece, i - piece);
    if (i + 1 < data.size() && data[i + 1] == 0) {
      set.next = i + 2;
      return set;
    }
    piece = i + 1;
  }
  return set;
}

}  // namespace

SmbiosSystem ParseRawSmbios(std::span<const uint8_t> raw) {
  if (raw.size() < kRawHeaderBytes) return {};
  size_t length = ReadLittle32(raw.subspan(4, 4));
  std::span<const uint8_t> data =
      raw.subspan(kRawHeaderBytes, std::min(length, raw.size() - kRawHeaderBytes));

  size_t pos = 0;
  // `pos` stays at or below data.size(), because `next` is set only when both NULs lie inside the
  // data; the unsigned subtraction therefore cannot wrap.
  while (data.size() - pos >= 4) {
    uint8_t type = data[pos];
    size_t formatted = data[pos + 1];
    // Checked before the formatted part is used, so the reads below stay inside the structure.
    if (formatted < 4 || formatted > data.size() - pos) return {};
    if (type == kEndOfTable) return {};
    StringSet set = ReadStringSet(data, pos + formatted);
    if (type == kSystemInformation && formatted >= 8) {
      std::span<const uint8_t> structure = data.subspan(pos, formatted);
      SmbiosSystem system;
      size_t n = structure[7];
      // String numbers count from 1, and 0 means that there is no string.
      if (n != 0 && set.strings.size() >= n) {
        system.serial_number = std::string(base::TrimSpace(set.strings[n - 1]));
      }
      // The UUID fills bytes 8 to 23, so a shorter structure gives only its serial number.
      if (formatted >= 24) {
        system.uuid = base::HexEncode(
            std::string_view(reinterpret_cast<const char*>(structure.data()) + 8, 16));
      }
      return system;
    }
    if (!set.next) return {};
    pos = *set.next;
  }
  return {};
}

SmbiosSystem ReadSmbiosSystem(const platform::FirmwareTables* tables) {
  if (!tables) return {};
  // The empty buffer makes this call return just the size needed.
  uint32_t size = tables->GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, {});
  if (size == 0 || size > kMaxSmbiosTableBytes) return {};
  std::vector<uint8_t> buffer(size);
  uint32_t got = tables->GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, buffer);
  // A result larger than the buffer is the size required, not a count of bytes copied, so the
  // buffer holds no usable table.
  if (got == 0 || got > buffer.size() || got < kRawHeaderBytes) return {};
  return ParseRawSmbios(std::span<const uint8_t>(buffer.data(), got));
}

}  // namespace vls::inventory
