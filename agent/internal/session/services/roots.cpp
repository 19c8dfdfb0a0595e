/*
 * Builds the top level of a file listing from three standard folders and the machine's drives.
 * RootEntries walks a fixed table and asks KnownFolderPath for the place of each folder, which
 * falls back to a name under the home folder. The drives are appended after that, filtered by
 * type. Nothing is kept between calls and no failure is reported: what cannot be resolved is left
 * out.
 */
#include "agent/internal/session/services/roots.hpp"

#include <string>

namespace vls::session {
namespace {

struct RootFolder {
  std::string_view label;
  std::string_view kind;
  platform::KnownFolder folder;
  std::string_view fallback;
};

// The order here is the order of the answer. Label and fallback differ, so "Bureau" may be Desktop
// under the home folder.
constexpr RootFolder kRootFolders[] = {
    {"Bureau", "desktop", platform::KnownFolder::kDesktop, "Desktop"},
    {"Documents", "documents", platform::KnownFolder::kDocuments, "Documents"},
    {"Téléchargements", "downloads", platform::KnownFolder::kDownloads, "Downloads"},
};

// The buffer of the drive listing: room for 26 drive roots and for the longer mount points of
// other systems.
constexpr std::size_t kDriveListUnits = 4096;

// UTF-8 whatever the platform's own path encoding; the copy is needed because u8string yields
// char8_t units.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// "C:\" is labelled "C:"; a root of another form ("/", "/home") is its own label.
std::string DriveLabel(const std::string& root) {
  if (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) {
    return root.substr(0, root.size() - 1);
  }
  return root;
}

}  // namespace

std::filesystem::path KnownFolderPath(const platform::KnownFolders& folders,
                                      const platform::Environment& environment,
                                      platform::KnownFolder folder, std::string_view fallback) {
  base::Result<std::filesystem::path> path = folders.Path(folder);
  if (path && !path->empty()) return *path;
  const std::string home = environment.Get("USERPROFILE");
  if (home.empty()) return {};
  // Going through u8string makes the path read these bytes as UTF-8; a plain char string would be
  // taken in the platform's narrow encoding.
  return std::filesystem::path(std::u8string(home.begin(), home.end())) /
         std::u8string(fallback.begin(), fallback.end());
}

std::vector<protocol::DirEntry> RootEntries(const platform::KnownFolders& folders,
                                            const platform::Environment& environment,
                                            const platform::Volumes& volumes) {
  std::vector<protocol::DirEntry> roots;
  for (const RootFolder& f : kRootFolders) {
    const std::filesystem::path path = KnownFolderPath(folders, environment, f.folder, f.fallback);
    if (path.empty()) continue;
    roots.push_back(
        {.n = std::string(f.label), .p = PathText(path), .d = true, .k = std::string(f.kind)});
  }
  base::Result<std::vector<std::string>> drives = volumes.LogicalDriveStrings(kDriveListUnits);
  if (!drives) return roots;
  for (const std::string& root : *drives) {
    const platform::DriveType type = volumes.GetDriveType(root);
    if (type != platform::DriveType::kRemovable && type != platform::DriveType::kFixed &&
        type != platform::DriveType::kRemote) {
      continue;
    }
    // The path keeps its separator although the label drops it: on Windows "C:" alone means the
    // current folder of that drive, not its root.
    roots.push_back({.n = DriveLabel(root), .p = root, .d = true, .k = "drive"});
  }
  return roots;
}

}  // namespace vls::session
