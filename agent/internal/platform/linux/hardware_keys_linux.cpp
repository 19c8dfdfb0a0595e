/*
 * Gathers short text facts from files under a given root and turns them into registry values,
 * which are returned as a list or written to a registry. A file or field that cannot be read
 * yields nullopt and drops out of the list. The writing half works from that same list, one key
 * path at a time, so a missing fact never leads to a write.
 */
#include "agent/internal/platform/linux/hardware_keys_linux.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
// A fact longer than this is not one (sysfs files are short; cpuinfo lines too).
constexpr size_t kMaxFactBytes = 1024;

// Reads at most kMaxFactBytes and trims the buffer to what gcount reports, so a short file is
// fine: "F.17\n" gives 5 bytes, then "F.17" once trimmed. A longer file is cut, not refused. An
// unopenable or blank file gives nullopt.
std::optional<std::string> ReadFact(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxFactBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::string fact(base::TrimSpace(base::ToValidUTF8(text)));
  if (fact.empty()) return std::nullopt;
  return fact;
}

// The value of `field` for the first processor of a cpuinfo text.
std::optional<std::string> CpuInfoField(const std::filesystem::path& path, std::string_view field) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (line.empty()) break;  // the end of the first processor's block
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The whole trimmed name must match: "model name\t" matches "model name", while a line named
    // "model" does not.
    if (base::TrimSpace(std::string_view(line).substr(0, colon)) != field) continue;
    std::string value(base::TrimSpace(base::ToValidUTF8(line.substr(colon + 1))));
    // An empty value ends the search; later lines are not tried.
    if (value.empty()) return std::nullopt;
    return std::string(base::CutBytes(value, kMaxFactBytes));
  }
  return std::nullopt;
}

base::Error WriteValues(Registry& registry, std::string_view path,
                        const std::vector<VolatileValue>& facts) {
  // These pointers refer into `facts`, which must stay unchanged while they are used.
  std::vector<const VolatileValue*> values;
  for (const VolatileValue& fact : facts) {
    if (fact.key == path) values.push_back(&fact);
  }
  // Without a fact for this path the key is not even created.
  if (values.empty()) return {};
  auto key =
      registry.CreateKey(RootKey::kLocalMachine, path,
                         KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key);
  if (!key) return key.error();
  std::vector<base::Error> errs;
  for (const VolatileValue* fact : values) {
    auto current = key->key->GetStringValue(fact->name);
    // Only a successful read of the same text skips the write; a value that is missing or
    // unreadable as a string is written.
    if (current && *current == fact->text) continue;
    // A failed write is collected and the loop goes on, so one bad value does not hold back the
    // others.
    errs.push_back(key->key->SetStringValue(fact->name, fact->text));
  }
  return base::Join(std::move(errs));
}

}  // namespace

std::vector<VolatileValue> HardwareFacts(const std::filesystem::path& facts_root) {
  const std::filesystem::path cpuinfo = facts_root / "proc" / "cpuinfo";
  const std::filesystem::path dmi = facts_root / "sys" / "class" / "dmi" / "id";
  const std::pair<std::string_view, std::optional<std::string>> processor[] = {
      {"ProcessorNameString", CpuInfoField(cpuinfo, "model name")},
      {"VendorIdentifier", CpuInfoField(cpuinfo, "vendor_id")}};
  const std::pair<std::string_view, std::optional<std::string>> bios[] = {
      {"SystemManufacturer", ReadFact(dmi / "sys_vendor")},
      {"SystemProductName", ReadFact(dmi / "product_name")},
      {"BIOSVendor", ReadFact(dmi / "bios_vendor")},
      {"BIOSVersion", ReadFact(dmi / "bios_version")},
      {"BIOSReleaseDate", ReadFact(dmi / "bios_date")}};
  std::vector<VolatileValue> facts;
  for (const auto& [name, fact] : processor) {
    if (fact) facts.push_back({std::string(kProcessorKey), std::string(name), *fact});
  }
  for (const auto& [name, fact] : bios) {
    if (fact) facts.push_back({std::string(kBiosKey), std::string(name), *fact});
  }
  return facts;
}

base::Error FillHardwareKeys(Registry& registry, const std::filesystem::path& facts_root) {
  std::vector<VolatileValue> facts = HardwareFacts(facts_root);
  // Both calls run before their errors are joined, so a failure on the first key does not keep the
  // second from being filled.
  return base::Join(WriteValues(registry, kProcessorKey, facts),
                    WriteValues(registry, kBiosKey, facts));
}

}  // namespace vls::platform
