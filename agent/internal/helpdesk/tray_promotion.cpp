/*
 * Finds this program's entry among the shell's notification-icon settings and marks it promoted if
 * it holds no choice yet. tryPromote lists the entries, resolveKnownFolder expands a leading
 * folder GUID, and cleanPath brings both paths to one form before they are compared without regard
 * to case. No state is kept between tries: the caller repeats while done is false and adds its
 * icon again when changed is true.
 */
#include "agent/internal/helpdesk/tray_promotion.hpp"

#include <array>
#include <utility>

#include "agent/internal/platform/system_error.hpp"
#include "base/path_text.hpp"
#include "base/unicode.hpp"

namespace vls::helpdesk {
namespace {

using platform::KnownFolder;

// The known folders this program resolves, by their identities.
constexpr std::array<std::pair<std::string_view, KnownFolder>, 14> kFolderIds = {{
    {"905E63B6-C1BF-494E-B29C-65B732D3D21A", KnownFolder::kProgramFiles},
    {"6D809377-6AF0-444B-8957-A3773F02200E", KnownFolder::kProgramFiles},  // ProgramFilesX64
    {"62AB5D82-FDC1-4DC3-A9DD-070D1D495D97", KnownFolder::kProgramData},
    {"F38BF404-1D43-42F2-9305-67DE0B28FC23", KnownFolder::kWindows},
    {"1AC14E77-02E7-4E5D-B744-2EB1AE5198B7", KnownFolder::kSystem},
    {"5E6C858F-0E22-4760-9AFE-EA3317B67173", KnownFolder::kProfile},
    {"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D", KnownFolder::kRoamingAppData},
    {"F1B32785-6FBA-4FCF-9D55-7B8E7F157091", KnownFolder::kLocalAppData},
    {"B4BFCC3A-DB2C-424C-B029-7FE99A87C641", KnownFolder::kDesktop},
    {"FDD39AD0-238F-46AF-ADB4-6C85480369C7", KnownFolder::kDocuments},
    {"374DE290-123F-4565-9164-39C4925E467B", KnownFolder::kDownloads},
    {"A77F5D77-2E2B-44C3-A6A2-ABA601054A51", KnownFolder::kPrograms},
    {"0139D44E-6AFE-49F2-8690-3DAFCAE6FFB8", KnownFolder::kCommonPrograms},
    {"C4AA340D-F20F-4863-AFEF-F87EF2E6BA25", KnownFolder::kPublicDesktop},
}};

// 8-4-4-4-12 hexadecimal digits.
bool IsGuidText(std::string_view s) {
  // 32 digits and 4 dashes; the dashes fall at indexes 8, 13, 18 and 23.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

}  // namespace

// For example "C:\a\.\x\..\b\" becomes "C:/a/b". The result serves comparison, and its case is
// left as it was.
std::string cleanPath(std::string_view path) {
  std::string forward(path);
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  const std::u8string normal = base::TextPath(forward).lexically_normal().generic_u8string();
  std::string clean(normal.begin(), normal.end());
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

bool isInstalledCopy(const std::filesystem::path& exe, const std::filesystem::path& program_files) {
  const std::string installed = program_files.string() + "\\VELISTO\\vls-agent.exe";
  return base::EqualFold(cleanPath(exe.string()), cleanPath(installed));
}

std::string resolveKnownFolder(const platform::KnownFolders& folders, std::string_view path) {
  // 38 is the GUID's 36 characters and its two braces, so the closing brace must be at index 37.
  // The size test comes first and keeps both index reads in range.
  if (path.size() < 38 || path[0] != '{' || path[37] != '}') return std::string(path);
  const std::string_view id = path.substr(1, 36);
  if (!IsGuidText(id)) return std::string(path);
  for (const auto& [text, folder] : kFolderIds) {
    if (!base::EqualFold(text, id)) continue;
    base::Result<std::filesystem::path> resolved = folders.Path(folder);
    if (!resolved) return std::string(path);
    // The rest from index 38 on still begins with its separator, so none is added.
    return resolved->string() + std::string(path.substr(38));
  }
  return std::string(path);
}

PromotionTry tryPromote(platform::Registry& registry, const platform::KnownFolders& folders,
                        const std::optional<std::filesystem::path>& exe) {
  using platform::KeyAccess;
  if (!exe || exe->empty()) return {.done = true};
  auto settings =
      registry.OpenKey(platform::RootKey::kCurrentUser, kNotifyIconSettingsKey, KeyAccess::kRead);
  if (!settings) return {.done = true};
  auto names = (*settings)->ReadSubKeyNames();
  // A failed listing leaves done false, so the caller may try again at its next tick.
  if (!names) return {};
  const std::string own = cleanPath(exe->string());
  for (const std::string& name : *names) {
    // Both rights are asked for at once, to read the path and to write the choice; an entry that
    // refuses them is skipped and the search goes on.
    auto entry = (*settings)->OpenKey(name, KeyAccess::kRead | KeyAccess::kSetValue);
    if (!entry) continue;
    base::Result<std::string> path = (*entry)->GetStringValue("ExecutablePath");
    if (!path) continue;
    if (!base::EqualFold(cleanPath(resolveKnownFolder(folders, *path)), own)) continue;
    // The presence of the value counts, not its content: a stored 0 is a choice too and stays.
    if ((*entry)->GetIntegerValue("IsPromoted")) return {.done = true};
    // A failed write gives changed = false but still done = true, so it is not repeated and the
    // icon is not added again.
    return {.done = true, .changed = !(*entry)->SetDWordValue("IsPromoted", 1)};
  }
  return {};
}

}  // namespace vls::helpdesk
