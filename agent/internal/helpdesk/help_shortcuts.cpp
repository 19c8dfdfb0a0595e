/*
 * Puts one and the same shell link into two folders and keeps it current. EnsureShortcuts resolves
 * both folders and builds the link in memory before touching the disk, then writes through
 * writeIfChanged, which leaves a file with equal bytes alone and otherwise replaces it by a
 * rename. A marker file in the state directory decides whether the desktop is written at all.
 * RemoveShortcuts finds the files through the same helpers, so folders and file name agree on both
 * sides.
 */
#include "agent/internal/helpdesk/help_shortcuts.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "agent/internal/helpdesk/shortcut_link.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {
namespace {

namespace fs = std::filesystem;

struct shortcutFolders {
  fs::path desktop;
  fs::path programs;
};

// The public desktop first, then the common programs folder; the first failure is returned.
base::Result<shortcutFolders> shortcutDirs(const platform::KnownFolders& shell) {
  base::Result<fs::path> desktop = shell.Path(platform::KnownFolder::kPublicDesktop);
  if (!desktop) return base::Fail(desktop.error());
  base::Result<fs::path> programs = shell.Path(platform::KnownFolder::kCommonPrograms);
  if (!programs) return base::Fail(programs.error());
  return shortcutFolders{*desktop, *programs};
}

// Goes through char8_t so that the bytes are read as UTF-8 and not in the platform's narrow
// encoding.
fs::path shortcutIn(const fs::path& folder) {
  return folder / fs::path(std::u8string(kHelpShortcutFile.begin(), kHelpShortcutFile.end()));
}

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

base::Error writeFile(const fs::path& path, std::string_view bytes, fs::perms mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return base::Errorf("écriture de {}: création impossible", utf8Of(path));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed by hand so that a failed flush shows in the test below; the destructor would swallow
    // it.
    out.close();
    if (!out) return base::Errorf("écriture de {}: échec", utf8Of(path));
  }
  std::error_code ec;
  // Replaces whatever mode the umask left, so the result is exactly `mode`.
  fs::permissions(path, mode, fs::perm_options::replace, ec);
  if (ec) return base::Errorf("droits de {}: {}", utf8Of(path), ec.message());
  return {};
}

}  // namespace

base::Error writeIfChanged(const fs::path& path, std::string_view bytes) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      const std::string existing{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
      // A read error counts as different content, and the file is written anew.
      if (!in.bad() && existing == bytes) return {};
    }
  }
  // In the same folder, so the rename stays on one file system and readers see the old file or the
  // new one, not a half-written one.
  fs::path temp = path;
  temp += ".tmp";
  constexpr fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
  if (base::Error err = writeFile(temp, bytes, kMode)) return err;
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return base::Errorf("renommage de {}: {}", utf8Of(temp), ec.message());
  return {};
}

base::Error EnsureShortcuts(const platform::KnownFolders& shell, const fs::path& program,
                            const fs::path& stateDir) {
  base::Result<shortcutFolders> dirs = shortcutDirs(shell);
  if (!dirs) return dirs.error();
  const std::string target = utf8Of(program);
  base::Result<std::string> link =
      buildLink(shell, target, kShortcutArguments, utf8Of(program.parent_path()), target,
                kShortcutDescription);
  if (!link) return link.error();

  std::vector<base::Error> errs;
  errs.push_back(writeIfChanged(shortcutIn(dirs->programs), *link));

  const fs::path marker = stateDir / kDesktopMarkerFile;
  std::error_code ec;
  const fs::file_status status = fs::status(marker, ec);
  // Only a marker known to be absent lets the desktop be written; a state that cannot be read
  // leaves the desktop alone.
  if (status.type() == fs::file_type::not_found) {
    base::Error err = writeIfChanged(shortcutIn(dirs->desktop), *link);
    // The marker follows a successful desktop write; after a failure it stays absent and the next
    // call tries again.
    if (!err) err = writeFile(marker, "1", fs::perms::owner_read | fs::perms::owner_write);
    errs.push_back(err);
  }
  return base::Join(std::move(errs));
}

void RemoveShortcuts(const platform::KnownFolders& shell) {
  base::Result<shortcutFolders> dirs = shortcutDirs(shell);
  // One unresolved folder leaves both shortcuts in place.
  if (!dirs) return;
  std::error_code ignored;
  fs::remove(shortcutIn(dirs->desktop), ignored);
  fs::remove(shortcutIn(dirs->programs), ignored);
}

}  // namespace vls::helpdesk
