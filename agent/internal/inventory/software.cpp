// The installed programs, from the two uninstall keys of the registry.
#include <algorithm>
#include <set>

#include "agent/internal/inventory/registry_values.hpp"
#include "agent/internal/inventory/sections.hpp"
#include "agent/internal/inventory/uninstall.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::inventory {
namespace {

constexpr size_t kMaxPrograms = 2000;
constexpr size_t kNameRunes = 300;
constexpr size_t kVersionRunes = 100;
constexpr size_t kPublisherRunes = 200;
constexpr size_t kKeyRunes = 300;
// The largest accepted size is (2^40 - 1) * 1024 = 2^50 - 1024 bytes, so the conversion from KiB
// cannot overflow 64 bits.
constexpr uint64_t kMaxEstimatedKiB = (uint64_t{1} << 40) - 1;

// Counts characters rather than bytes, so a multi-byte character is not split.
std::string Cut(std::string_view text, size_t runes) {
  return std::string(base::FirstRunes(text, runes));
}

// Checks the form only: "20240131" passes, "2024-01-31" does not.
bool IsInstallDate(std::string_view text) {
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The program of one uninstall subkey, or nothing when it is not one to list.
std::optional<agentv1::SoftwareItem> SoftwareEntry(platform::Key* key, std::string_view prefix,
                                                   const std::string& subkey) {
  std::string name = ReadText(key, "DisplayName");
  if (name.empty()) return std::nullopt;
  // Updates, hotfixes and parts of another product are not programs of their own.
  if (!ReadText(key, "ParentKeyName").empty()) return std::nullopt;
  if (!ReadText(key, "ReleaseType").empty()) return std::nullopt;
  // Holds for a DWORD or QWORD of 1. A text "1" reads as nothing, so such an entry stays listed.
  if (ReadInteger(key, "SystemComponent") == 1) return std::nullopt;

  // Gets the full name and commands; only the fields of the listed item are cut to length.
  UninstallEntry entry{.subkey = subkey,
                       .display_name = name,
                       .uninstall_string = ReadText(key, "UninstallString"),
                       .quiet_uninstall_string = ReadText(key, "QuietUninstallString"),
                       .windows_installer = ReadInteger(key, "WindowsInstaller") == 1};
  agentv1::SoftwareItem item;
  item.set_name(Cut(name, kNameRunes));
  item.set_version(Cut(ReadText(key, "DisplayVersion"), kVersionRunes));
  item.set_publisher(Cut(ReadText(key, "Publisher"), kPublisherRunes));
  if (std::string date = ReadText(key, "InstallDate"); IsInstallDate(date)) {
    item.set_install_date(date);
  }
  // The prefix keeps subkeys of the same name in the two views apart.
  item.set_key(Cut(std::string(prefix) + subkey, kKeyRunes));
  item.set_uninstall(UninstallKind(entry));
  auto size = ReadInteger(key, "EstimatedSize");
  // Zero or an oversized estimate leaves the size unset.
  if (size && *size >= 1 && *size <= kMaxEstimatedKiB) item.set_size_bytes(*size * 1024);
  return item;
}

}  // namespace

// Collects both views, drops duplicates, then sorts and limits. A view or subkey that cannot be
// read is skipped and the rest is still listed.
std::vector<agentv1::SoftwareItem> InstalledSoftware(platform::Registry* registry) {
  struct View {
    std::string_view prefix;
    std::string_view path;
  };
  // The order matters: the first of two duplicates is kept, so the native view wins over the
  // 32-bit one.
  const View views[] = {{"64:", kUninstallKey64}, {"32:", kUninstallKey32}};

  struct Listed {
    std::string sort_name;
    agentv1::SoftwareItem item;
  };
  std::vector<Listed> listed;
  std::set<std::string> seen;
  for (const View& view : views) {
    auto parent = OpenForEnumeration(registry, view.path);
    if (!parent) continue;
    auto names = parent->ReadSubKeyNames();
    if (!names) continue;
    for (const std::string& subkey : *names) {
      auto key = OpenForQuery(registry, std::string(view.path) + "\\" + subkey);
      if (!key) continue;
      auto item = SoftwareEntry(key.get(), view.prefix, subkey);
      if (!item) continue;
      std::string lower_name = base::ToLower(item->name());
      // Name and version decide identity, without regard to case. The NUL between them keeps pairs
      // such as "ab" + "c" and "a" + "bc" different.
      std::string identity = lower_name + '\0' + base::ToLower(item->version());
      if (!seen.insert(identity).second) continue;
      listed.push_back({std::move(lower_name), std::move(*item)});
    }
  }
  // Being stable, the sort leaves programs of the same name in the order found, native view first.
  // Names compare by bytes, so an accented first letter comes after the ASCII ones.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.sort_name < b.sort_name; });
  std::vector<agentv1::SoftwareItem> programs;
  // Applied after the sort, so the limit drops the last names in order, not whichever subkeys
  // happened to be read last.
  for (size_t i = 0; i < listed.size() && i < kMaxPrograms; ++i) {
    programs.push_back(std::move(listed[i].item));
  }
  return programs;
}

}  // namespace vls::inventory
