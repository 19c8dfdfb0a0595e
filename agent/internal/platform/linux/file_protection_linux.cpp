/*
 * Hands a folder tree over to root and keeps a list of paths to delete at restart. Protection
 * walks the tree with lstat, so links are seen as links, and stops at the first error, leaving
 * what was already changed as it is. A deletion request adds one line to a text file under the
 * root folder and removes nothing.
 */
#include "agent/internal/platform/linux/file_protection_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Root's alone: the owner and group become root, folders 0700, files without group or other bits.
// A link is given to root too but never followed.
base::Error Restrict(const fs::path& path, const struct stat& st) {
  // The owner changes before the mode, so the former owner can no longer set the mode back. lchown
  // acts on a link itself, but chmod would follow it, hence the early return below.
  if (::lchown(path.c_str(), 0, 0) != 0) return FromErrno(errno, path.string());
  if (S_ISLNK(st.st_mode)) return {};
  // A file keeps its owner bits alone: 0644 becomes 0600 and 0755 becomes 0700. Set-id and sticky
  // bits go too.
  mode_t mode = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700);
  if (::chmod(path.c_str(), mode) != 0) return FromErrno(errno, path.string());
  return {};
}

class LinuxFileProtection final : public FileProtection {
 public:
  explicit LinuxFileProtection(fs::path root) : root_(std::move(root)) {}

  base::Error ProtectFolder(const fs::path& folder, std::string_view) override {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return FromErrno(errno, folder.string());
    if (S_ISLNK(st.st_mode)) return ErrFolderIsLink;
    if (!S_ISDIR(st.st_mode)) return FromErrno(ENOTDIR, folder.string());
    // The folder first, so nobody else may add to it while its content is walked.
    if (base::Error err = Restrict(folder, st)) return err;
    std::error_code ec;
    // By default this iterator does not descend into linked folders. A failed step sets `ec` and
    // ends the loop, so the check after it tells an error from a finished walk.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      struct stat entry {};
      if (::lstat(it->path().c_str(), &entry) != 0) return FromErrno(errno, it->path().string());
      if (base::Error err = Restrict(it->path(), entry)) return err;
    }
    if (ec) return FromErrno(ec.value(), folder.string());
    return {};
  }

  base::Error DeleteAtRestart(const fs::path& path) override {
    // Keeps the lines of concurrent requests made through this object from mixing.
    std::lock_guard lock(mu_);
    std::error_code ec;
    // A failure here is not checked: it shows when the file below cannot be opened.
    fs::create_directories(root_, ec);
    std::ofstream out(PendingDeletionsFile(root_), std::ios::app);
    out << path.string() << "\n";
    out.flush();
    // The stream may fail without setting errno, so EIO stands in for 0.
    if (!out) return FromErrno(errno ? errno : EIO, PendingDeletionsFile(root_).string());
    return {};
  }

 private:
  fs::path root_;
  std::mutex mu_;
};

}  // namespace

std::filesystem::path PendingDeletionsFile(const std::filesystem::path& root) {
  return root / "pending-deletions.txt";
}

std::shared_ptr<FileProtection> NewLinuxFileProtection(const std::filesystem::path& root) {
  return std::make_shared<LinuxFileProtection>(root);
}

}  // namespace vls::platform
