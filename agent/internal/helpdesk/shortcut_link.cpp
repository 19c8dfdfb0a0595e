/*
 * Builds the whole shortcut in memory, front to back, by appending to one string. The target is
 * checked first, so a refused one yields an error and no bytes. Nothing is patched afterwards:
 * each size and offset is computed from the target's length before the part it describes is
 * written. The target appears three times, once in the link information and twice in the
 * environment block, as bytes and as UTF-16.
 */
#include "agent/internal/helpdesk/shortcut_link.hpp"

#include <optional>

#include "base/utf16.hpp"

namespace vls::helpdesk {

const base::Error errTargetNotASCII = base::New("chemin de la cible non ASCII");
const base::Error errTargetTooLong = base::New("chemin de la cible trop long");

namespace {

// 4 + 16 + 4 + 4 + 28 + 4 + 4 + 2 + 10 = 76 bytes, the fields written from this size to the ten
// reserved zeros.
constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkCLSID[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kShowNormal = 1;
// LinkInfo: its own header, then VolumeID (17 bytes), the local path and its suffix.
constexpr uint32_t kLinkInfoHeaderSize = 28;
constexpr uint32_t kVolumeIDAndLocalBasePath = 1;
// Four 32-bit fields and the one zero byte of an empty label, which therefore starts at offset 16.
constexpr uint32_t kVolumeIDSize = 17;
constexpr uint32_t kFixedDrive = 3;
constexpr uint32_t kVolumeLabelOffset = 16;
constexpr uint32_t kLocalBasePathOffset = kLinkInfoHeaderSize + kVolumeIDSize;  // 45
// EnvironmentVariableDataBlock: 4 + 4 + 260 + 520 bytes.
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr uint32_t kEnvironmentBlockSignature = 0xA0000001;
constexpr size_t kTargetAnsiBytes = 260;
constexpr size_t kTargetUnicodeUnits = 260;

class byteWriter {
 public:
  // Low byte first, so 0x1234 gives 34 12; bits above the sixteenth are dropped.
  void u16(uint32_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void zeros(size_t n) { out_.append(n, '\0'); }
  void bytes(std::string_view b) { out_.append(b); }
  void units(const std::u16string& text) {
    for (char16_t unit : text) u16(unit);
  }
  // CountCharacters, then the UTF-16LE units without terminator.
  void stringData(std::string_view utf8) {
    const std::u16string text = base::EncodeUTF16(utf8);
    u16(static_cast<uint32_t>(text.size()));
    units(text);
  }
  // Moves the bytes out, so it is the writer's last call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

base::Result<std::string> buildLink(const platform::KnownFolders& shell, std::string_view target,
                                    std::string_view arguments, std::string_view workingDir,
                                    std::string_view iconPath, std::string_view description) {
  for (char c : target) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass.
    if (static_cast<unsigned char>(c) > 0x7E) return base::Fail(errTargetNotASCII);
  }
  const std::optional<std::string> idList = shell.ItemIDList(std::filesystem::path(target));
  // Also keeps the padding counts below from wrapping: they are unsigned subtractions from 260.
  if (target.size() > kMaxLinkTargetBytes) return base::Fail(errTargetTooLong);
  const auto n = static_cast<uint32_t>(target.size());

  byteWriter w;
  w.u32(kHeaderSize);
  w.bytes(std::string_view(reinterpret_cast<const char*>(kLinkCLSID), sizeof kLinkCLSID));
  // The flag and the list go together: a reader learns from the flag whether a list follows the
  // header.
  w.u32(idList ? kLinkFlags | kHasLinkTargetIDList : kLinkFlags);
  w.u32(kArchive);
  w.zeros(8 * 3 + 4);  // creation, access and write times, file size
  w.u32(0);            // icon index
  w.u32(kShowNormal);
  w.u16(0);  // no hot key
  w.zeros(10);

  if (idList) {
    w.u16(static_cast<uint32_t>(idList->size()));
    w.bytes(*idList);
  }

  // 28 + 17 + n + two zero bytes. For an 8-byte target the block is 55 bytes and the suffix starts
  // at 54, just past the path's terminator.
  w.u32(47 + n);
  w.u32(kLinkInfoHeaderSize);
  w.u32(kVolumeIDAndLocalBasePath);
  w.u32(kLinkInfoHeaderSize);  // VolumeIDOffset
  w.u32(kLocalBasePathOffset);
  w.u32(0);       // no network location
  w.u32(46 + n);  // CommonPathSuffixOffset
  w.u32(kVolumeIDSize);
  w.u32(kFixedDrive);
  w.u32(0);  // drive serial number
  w.u32(kVolumeLabelOffset);
  w.zeros(1);  // empty volume label
  w.bytes(target);
  w.zeros(1);
  w.zeros(1);  // empty common path suffix

  // The format fixes this order, which is not that of the parameters. The flags announce all four
  // strings, so an empty one still writes its zero count.
  w.stringData(description);
  w.stringData(workingDir);
  w.stringData(arguments);
  w.stringData(iconPath);

  w.u32(kEnvironmentBlockSize);
  w.u32(kEnvironmentBlockSignature);
  w.bytes(target);
  // At least one zero remains as terminator, since n is at most 259.
  w.zeros(kTargetAnsiBytes - n);
  const std::u16string wide = base::EncodeUTF16(target);
  w.units(wide);
  // ASCII gives one unit per byte, so wide.size() equals n and the field is 520 bytes.
  w.zeros(2 * (kTargetUnicodeUnits - wide.size()));
  w.u32(0);  // terminal block
  return w.take();
}

}  // namespace vls::helpdesk
