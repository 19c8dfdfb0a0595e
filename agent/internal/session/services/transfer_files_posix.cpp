// The file operations on POSIX systems.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "agent/internal/session/services/transfer_files.hpp"
#include "base/random.hpp"

namespace vls::session {
namespace {

// renameat2's flag (linux/fs.h), for C libraries that do not declare it.
constexpr unsigned kRenameNoReplace = 1;
constexpr int kPartialAttempts = 100;

FileFacts FactsOf(const struct stat& info) {
  FileFacts facts;
  facts.folder = S_ISDIR(info.st_mode);
  facts.regular = S_ISREG(info.st_mode);
  facts.size = facts.regular ? static_cast<int64_t>(info.st_size) : 0;
  facts.modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  return facts;
}

class PosixFile final : public TransferFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<FileFacts> Facts(FileFailure* failure) override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      *failure = {errno, "stat"};
      return std::nullopt;
    }
    return FactsOf(info);
  }

  int64_t Read(char* data, size_t size, FileFailure* failure) override {
    for (;;) {
      const ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      *failure = {errno, "read"};
      return -1;
    }
  }

  bool Write(std::string_view data, FileFailure* failure) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *failure = {n < 0 ? errno : EIO, "write"};
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool Close(FileFailure* failure) override {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR) {
      *failure = {errno, "close"};
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<OpenedFile> OpenForDownload(const std::filesystem::path& path, FileFailure* failure) {
  // Non-blocking, so that a pipe without a writer or a device never holds the open; what was
  // opened is then checked on the handle itself, not on the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *failure = {errno, "open"};
    return std::nullopt;
  }
  auto file = std::make_unique<PosixFile>(fd);
  std::optional<FileFacts> facts = file->Facts(failure);
  if (!facts) return std::nullopt;
  if (!facts->regular && !facts->folder) {
    *failure = {EINVAL, "open"};
    return std::nullopt;
  }
  // Reads of a regular file never wait anyway; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenedFile{std::move(file), *facts};
}

std::optional<PartialFile> CreatePartial(const std::filesystem::path& folder,
                                         FileFailure* failure) {
  for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
    const std::filesystem::path path = folder / PartialName(base::SystemRandom().Uint64());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return PartialFile{std::make_unique<PosixFile>(fd), path};
    if (errno != EEXIST) {
      *failure = {errno, "create"};
      return std::nullopt;
    }
  }
  *failure = {EEXIST, "create"};
  return std::nullopt;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     FileFailure* failure) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    *failure = {errno, "rename"};
    return false;
  }
  // A file system without the flag: a hard link fails on an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    *failure = {errno, "rename"};
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace vls::session
#endif
