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
    if (base::TrimSpace(std::string_view(line).substr(0, colon)) != field) continue;
    std::string value(base::TrimSpace(base::ToValidUTF8(line.substr(colon + 1))));
    if (value.empty()) return std::nullopt;
    return std::string(base::CutBytes(value, kMaxFactBytes));
  }
  return std::nullopt;
}

base::Error WriteValues(
    Registry& registry, std::string_view path,
    const std::vector<std::pair<std::string_view, std::optional<std::string>>>& values) {
  bool any = false;
  for (const auto& [name, fact] : values) any |= fact.has_value();
  if (!any) return {};
  auto key =
      registry.CreateKey(RootKey::kLocalMachine, path,
                         KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key);
  if (!key) return key.error();
  std::vector<base::Error> errs;
  for (const auto& [name, fact] : values) {
    if (!fact) continue;
    auto current = key->key->GetStringValue(name);
    if (current && *current == *fact) continue;
    errs.push_back(key->key->SetStringValue(name, *fact));
  }
  return base::Join(std::move(errs));
}

}  // namespace

base::Error FillHardwareKeys(Registry& registry, const std::filesystem::path& facts_root) {
  const std::filesystem::path cpuinfo = facts_root / "proc" / "cpuinfo";
  const std::filesystem::path dmi = facts_root / "sys" / "class" / "dmi" / "id";
  base::Error processor = WriteValues(registry, kProcessorKey,
                                      {{"ProcessorNameString", CpuInfoField(cpuinfo, "model name")},
                                       {"VendorIdentifier", CpuInfoField(cpuinfo, "vendor_id")}});
  base::Error bios = WriteValues(registry, kBiosKey,
                                 {{"SystemManufacturer", ReadFact(dmi / "sys_vendor")},
                                  {"SystemProductName", ReadFact(dmi / "product_name")},
                                  {"BIOSVendor", ReadFact(dmi / "bios_vendor")},
                                  {"BIOSVersion", ReadFact(dmi / "bios_version")},
                                  {"BIOSReleaseDate", ReadFact(dmi / "bios_date")}});
  return base::Join(processor, bios);
}

}  // namespace vls::platform
