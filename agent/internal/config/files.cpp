#include "agent/internal/config/files.hpp"

#include <cerrno>
#include <string>

#include "base/file_calls.hpp"

namespace vls::config {
namespace {

namespace fs = std::filesystem;

using namespace base::file_calls;

base::Error PathError(int errno_value, std::string_view op, const fs::path& path) {
  return platform::FromErrno(errno_value, fmt::format("{} {}", op, path.string()));
}

// The folder whose entry `path` is: "." for a bare file name, so that it can be opened.
fs::path FolderOf(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Closes `fd` if it is open when the scope ends, for the ways out that do not close it
// explicitly.
class FdCloser {
 public:
  FdCloser(const detail::AtomicWriteCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) calls_.close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the result.
  int Close() {
    int fd = fd_;
    fd_ = -1;
    return calls_.close(fd);
  }

 private:
  const detail::AtomicWriteCalls& calls_;
  int fd_;
};

// Writes `data` to the temporary file `tmp` and, when `flush`, flushes it to disk.
base::Error WriteTemporary(const detail::AtomicWriteCalls& calls, const fs::path& tmp,
                           std::string_view data, bool flush) {
  int fd = calls.open(tmp.c_str(), kWriteNew, 0600);
  if (fd < 0) return PathError(errno, "open", tmp);
  FdCloser closer(calls, fd);
#ifndef _WIN32
  // A leftover temporary file keeps the mode it was created with; state files may hold secrets.
  // (On Windows the folder's inherited security decides who reads it.)
  if (::fchmod(fd, 0600) != 0) return PathError(errno, "chmod", tmp);
#endif
  while (!data.empty()) {
    ssize_t n = calls.write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError(errno, "write", tmp);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (flush && calls.fsync(fd) != 0) return PathError(errno, "sync", tmp);
  if (closer.Close() != 0) return PathError(errno, "close", tmp);
  return base::Error();
}

// Flushes the folder's entries, so that a rename inside it is on disk. Windows opens no folder
// as a file: its move is written through instead.
base::Error SyncFolder(const detail::AtomicWriteCalls& calls, const fs::path& folder) {
#ifdef _WIN32
  (void)calls;
  (void)folder;
  return base::Error();
#else
  int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return PathError(errno, "open", folder);
  FdCloser closer(calls, fd);
  // Some file systems cannot flush a folder (EINVAL): their renames are as durable as they get.
  if (calls.fsync(fd) != 0 && errno != EINVAL) return PathError(errno, "sync", folder);
  return base::Error();
#endif
}

}  // namespace

base::Result<std::string> ReadFile(const fs::path& path) {
  int fd = Open(path.c_str(), kRead);
  if (fd < 0) return base::Fail(PathError(errno, "open", path));
  std::string content;
  FileInfo st{};
  if (StatFile(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const auto n = Read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      base::Error err = PathError(errno, "read", path);
      Close(fd);
      return base::Fail(err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  Close(fd);
  return content;
}

base::Error MakeDirectories(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return base::Error();
  FileInfo st{};
  if (StatPath(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Error();
    return PathError(ENOTDIR, "mkdir", dir);
  }
  fs::path parent = dir.parent_path();
  // "a/b/" has the parent "a/b": step over the trailing separator.
  if (!dir.has_filename()) parent = parent.parent_path();
  if (!parent.empty() && parent != dir) {
    if (base::Error err = MakeDirectories(parent, mode)) return err;
  }
  if (MakeFolder(dir.c_str(), mode) != 0) {
    const int saved = errno;
    // Another process may have made it meanwhile, which is as good.
    if (StatPath(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base::Error();
    return PathError(saved, "mkdir", dir);
  }
  return base::Error();
}

base::Error WriteFileAtomic(const fs::path& path, std::string_view data, Durability durability) {
  return detail::WriteFileAtomicWith(detail::SystemAtomicWriteCalls(), path, data, durability);
}

namespace detail {

const AtomicWriteCalls& SystemAtomicWriteCalls() {
  static const AtomicWriteCalls calls{
      .open = [](const NativePathChar* path, int flags,
                 mode_t mode) { return base::file_calls::Open(path, flags, mode); },
      .write = base::file_calls::Write,
      .fsync = base::file_calls::Sync,
      .close = base::file_calls::Close,
      .rename = base::file_calls::RenameReplacing,
  };
  return calls;
}

base::Error WriteFileAtomicWith(const AtomicWriteCalls& calls, const fs::path& path,
                                std::string_view data, Durability durability) {
  const fs::path folder = FolderOf(path);
  if (base::Error err = MakeDirectories(path.parent_path(), 0700)) return err;
  fs::path tmp = path;
  tmp += ".tmp";
  if (base::Error err = WriteTemporary(calls, tmp, data, durability != Durability::kNoFlush)) {
    Remove(tmp.c_str());
    return err;
  }
  if (calls.rename(tmp.c_str(), path.c_str()) != 0) {
    base::Error err = PathError(errno, "rename", tmp);
    Remove(tmp.c_str());
    return err;
  }
  if (durability != Durability::kDurable) return base::Error();
  return SyncFolder(calls, folder);
}

}  // namespace detail
}  // namespace vls::config
