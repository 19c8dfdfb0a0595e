// The hardware and the operating system: `system`, `os`, `cpu`, the OS details and the
// hardware fingerprint.
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "agent/internal/inventory/registry_values.hpp"
#include "agent/internal/inventory/sections.hpp"
#include "agent/internal/inventory/smbios.hpp"

namespace vls::inventory {
namespace {

// The buffer GetComputerNameExW is given for the DNS domain, in UTF-16 units.
constexpr size_t kDomainBufferUnits = 256;
// Windows 11 still calls itself "Windows 10" in ProductName; its builds start here.
constexpr int64_t kFirstWindows11Build = 22000;

// Accepts a whole decimal integer or nothing. from_chars takes no leading '+', so one is removed
// first; the check of `end` then refuses trailing characters, as in "22631x", and a number too
// large for 64 bits comes back as an error.
std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Returns the 32 raw digest bytes, not hex, or an empty string when OpenSSL reports a failure.
std::string Sha256Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

agentv1::SystemInfo SystemSection(const Sources& sources) {
  agentv1::SystemInfo system;
  if (sources.system_info) {
    if (auto name = sources.system_info->ComputerName()) system.set_hostname(*name);
    if (auto domain = sources.system_info->DnsDomain(kDomainBufferUnits)) {
      system.set_domain(*domain);
    }
  }
  auto bios = OpenForQuery(sources.registry.get(), kBiosKey);
  system.set_manufacturer(ReadText(bios.get(), "SystemManufacturer"));
  system.set_model(ReadText(bios.get(), "SystemProductName"));
  system.set_bios_version(ReadText(bios.get(), "BIOSVersion"));
  // The serial number comes from the firmware table, unlike the three registry values above.
  // HardwareFingerprint reads it the same way, so both show the same number.
  system.set_serial_number(ReadSmbiosSystem(sources.firmware_tables.get()).serial_number);
  return system;
}

OSDescription OSDetails(const Sources& sources) {
  auto key = OpenForQuery(sources.registry.get(), kCurrentVersionKey);
  OSDescription os;
  os.name = ReadText(key.get(), "ProductName");
  os.version = ReadText(key.get(), "DisplayVersion");
  std::string build = ReadText(key.get(), "CurrentBuild");
  // The name can only be corrected once the build is known: build "22631" turns "Windows 10 Pro"
  // into "Windows 11 Pro", while "19045" or a build that is not a number leaves the name as read.
  if (auto number = ParseInteger(build); number && *number >= kFirstWindows11Build) {
    if (size_t at = os.name.find("Windows 10"); at != std::string::npos) {
      os.name.replace(at, 10, "Windows 11");
    }
  }
  os.build = build;
  // Build "22631" with UBR 2861 gives "22631.2861". Without a build the UBR is dropped, as ".2861"
  // alone would mean nothing.
  if (auto ubr = ReadInteger(key.get(), "UBR"); ubr && !build.empty()) {
    os.build = build + "." + std::to_string(*ubr);
  }
  return os;
}

agentv1::OsInventory OsSection(const Sources& sources) {
  OSDescription details = OSDetails(sources);
  agentv1::OsInventory os;
  os.set_name(details.name);
  os.set_edition(ReadKeyText(sources.registry.get(), kCurrentVersionKey, "EditionID"));
  os.set_version(details.version);
  os.set_build(details.build);
  os.set_arch("amd64");
  if (sources.system_info && sources.clock) {
    uint64_t ticks = sources.system_info->TickCount64();
    // A tick count of zero is taken as unknown; otherwise the current time would be reported as
    // the boot time.
    if (ticks != 0) {
      base::Time now = sources.clock->Now();
      // The cap is the largest count of milliseconds that still fits a signed 64-bit number of
      // nanoseconds, about 292 years, so a huge tick count cannot overflow such a duration.
      auto up = std::chrono::milliseconds(
          static_cast<int64_t>(std::min<uint64_t>(ticks, uint64_t{INT64_MAX} / 1000000)));
      // Clock and tick count are read at slightly different moments, so their difference shifts a
      // little between calls. Cutting to the minute hides this unless a minute boundary falls in
      // between. At 12:00:30 with 3,600,000 ticks the result is 11:00:00.
      SetTimestamp(os.mutable_last_boot_at(), TruncateToMinute(now.Add(-up)));
    }
  }
  return os;
}

agentv1::CpuInfo CpuSection(const Sources& sources) {
  agentv1::CpuInfo cpu;
  cpu.set_model(ReadKeyText(sources.registry.get(), kProcessorKey, "ProcessorNameString"));
  if (sources.system_info) cpu.set_logical_processors(sources.system_info->LogicalProcessorCount());
  return cpu;
}

std::string FingerprintText(std::string_view smbios_uuid, std::string_view serial_number,
                            std::string_view manufacturer, std::string_view model) {
  // The prefix, the order and the separators are all part of the hashed bytes: changing any of
  // them gives every PC a new fingerprint.
  std::string text = "vls-hw-v1|";
  text.append(smbios_uuid).append("|");
  text.append(serial_number).append("|");
  text.append(manufacturer).append("|");
  text.append(model);
  return text;
}

std::string HardwareFingerprint(const Sources& sources) {
  // A part that cannot be read enters the text as empty instead of stopping the hash, so the same
  // PC gives another fingerprint while its firmware table is unreadable.
  SmbiosSystem smbios = ReadSmbiosSystem(sources.firmware_tables.get());
  auto bios = OpenForQuery(sources.registry.get(), kBiosKey);
  return Sha256Of(FingerprintText(smbios.uuid, smbios.serial_number,
                                  ReadText(bios.get(), "SystemManufacturer"),
                                  ReadText(bios.get(), "SystemProductName")));
}

}  // namespace vls::inventory
