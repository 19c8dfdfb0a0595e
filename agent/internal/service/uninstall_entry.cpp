/*
 * Writes, reads and deletes the registry key that lists the agent among the installed
 * applications. Its DisplayVersion is also the record of the installed version: upgrade and repair
 * read it before they start, and write it again once the service is confirmed or a rollback has
 * restarted the previous program. The three functions pass the same view flag, so they reach the
 * same key.
 */
#include "agent/internal/service/uninstall_entry.hpp"

#include <system_error>

#include "agent/internal/service/names.hpp"

namespace vls::service {

namespace {

constexpr const char* kDisplayName = "VELISTO — assistance à distance ORVANE";
constexpr const char* kPublisher = "ORVANE";
// Without this flag a 32-bit process would be redirected to a separate 32-bit view.
constexpr uint32_t kView = platform::KeyAccess::kWow64_64Key;

}  // namespace

base::Error registerUninstallVersion(const platform::System& system,
                                     const std::filesystem::path& program,
                                     const std::string& version) {
  base::Result<platform::CreatedKey> key = system.registry->CreateKey(
      platform::RootKey::kLocalMachine, kUninstallKey, platform::KeyAccess::kSetValue | kView);
  if (!key) return key.error();
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(program, ec);
  // 5,000,000 bytes give 4882.
  uint32_t kib = ec ? 0 : static_cast<uint32_t>(size / 1024);

  const std::string path = program.string();
  // The quotes in UninstallString keep a path with spaces, such as one under "Program Files", in
  // one piece.
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", kDisplayName},
      {"Publisher", kPublisher},
      {"URLInfoAbout", kMakerSite},
      {"DisplayVersion", version},
      {"DisplayIcon", path},
      {"InstallLocation", program.parent_path().string()},
      {"UninstallString", "\"" + path + "\" uninstall"},
  };
  for (const auto& [name, text] : texts) {
    if (base::Error err = key->key->SetStringValue(name, text)) return err;
  }
  const std::pair<const char*, uint32_t> numbers[] = {
      {"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", kib}};
  for (const auto& [name, number] : numbers) {
    if (base::Error err = key->key->SetDWordValue(name, number)) return err;
  }
  return {};
}

// An empty answer means "unknown": a rollback then leaves the entry as it is.
std::string InstalledVersion(const platform::System& system) {
  base::Result<std::unique_ptr<platform::Key>> key = system.registry->OpenKey(
      platform::RootKey::kLocalMachine, kUninstallKey, platform::KeyAccess::kQueryValue | kView);
  if (!key) return "";
  base::Result<std::string> version = (*key)->GetStringValue("DisplayVersion");
  return version ? *version : std::string();
}

base::Error deleteUninstallEntry(const platform::System& system) {
  return system.registry->DeleteKey(platform::RootKey::kLocalMachine, kUninstallKey, kView);
}

}  // namespace vls::service
