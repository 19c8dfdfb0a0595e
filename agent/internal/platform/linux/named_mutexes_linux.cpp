/*
 * Turns a mutex name into a lock file and takes an exclusive, non-blocking flock on it. TryAcquire
 * has three outcomes: an object that holds the lock, a null pointer when another holder has it, or
 * an error. The returned object owns the descriptor, so the lock lasts until that object is
 * destroyed or its process ends.
 */
#include "agent/internal/platform/linux/named_mutexes_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

class LinuxHeldMutex final : public HeldMutex {
 public:
  explicit LinuxHeldMutex(int fd) : fd_(fd) {}
  ~LinuxHeldMutex() override { ::close(fd_); }  // closing the file frees its lock

 private:
  int fd_;
};

class LinuxNamedMutexes final : public NamedMutexes {
 public:
  explicit LinuxNamedMutexes(std::filesystem::path root) : folder_(std::move(root) / "mutexes") {}

  base::Result<std::unique_ptr<HeldMutex>> TryAcquire(std::string_view name,
                                                      std::string_view) override {
    std::string file(name);
    for (char& c : file) {
      // A separator would point into another folder: `Global\X` becomes the file `Global_X.lock`.
      if (c == '\\' || c == '/') c = '_';
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return base::Fail(FromErrno(ec.value(), folder_.string()));
    std::filesystem::path path = folder_ / (file + ".lock");
    // Each call opens the file anew, so flock also conflicts between two calls in one process.
    // O_CLOEXEC keeps a started program from inheriting the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return base::Fail(FromErrno(errno, path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since close() may change errno.
      int saved = errno;
      ::close(fd);
      if (saved == EWOULDBLOCK) return std::unique_ptr<HeldMutex>();
      return base::Fail(FromErrno(saved, path.string()));
    }
    return std::unique_ptr<HeldMutex>(std::make_unique<LinuxHeldMutex>(fd));
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<NamedMutexes> NewLinuxNamedMutexes(const std::filesystem::path& root) {
  return std::make_shared<LinuxNamedMutexes>(root);
}

}  // namespace vls::platform
