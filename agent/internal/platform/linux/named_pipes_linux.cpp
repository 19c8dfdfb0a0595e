/*
 * Carries named pipes over AF_UNIX stream sockets, one socket file for each pipe name. Create
 * checks the name and the access list, finds the user to own the socket, and publishes a listening
 * socket through a staging folder. The listener's Accept waits on that socket and on an internal
 * wake pipe, takes one client and removes the name, after which the listener is spent. Open is the
 * client side and connects to the same path. Both sides derive the path with SocketPath, so they
 * agree on letter case and limits.
 */
#include "agent/internal/platform/linux/named_pipes_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "agent/internal/platform/linux/session_users_linux.hpp"
#include "agent/internal/platform/sid_text.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Kept in lower case, because SocketPath lowers the caller's prefix before comparing.
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// The one accepted form of access list: this head, a SID, then a closing bracket, as in
// `D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-18)`.
constexpr std::string_view kSddlHead = "D:P(A;;GA;;;SY)(A;;GRGW;;;";

// The socket file of `name` under `folder`: the part after the prefix, in lower case.
base::Result<fs::path> SocketPath(const fs::path& folder, std::string_view name) {
  // The size test also refuses the bare prefix, which would leave an empty file name.
  // `\\.\pipe\Velisto-MixedCase` gives `velisto-mixedcase`.
  if (name.size() <= kPipePrefix.size() ||
      base::ToLower(name.substr(0, kPipePrefix.size())) != kPipePrefix) {
    return base::Fail(FromCode(kErrorInvalidName));
  }
  std::string rest = base::ToLower(name.substr(kPipePrefix.size()));
  // The length 3 is explicit because the set holds a zero byte, which would otherwise end the
  // literal. A zero in the name would cut the path short at the system call.
  if (rest == "." || rest == ".." ||
      rest.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return base::Fail(FromCode(kErrorInvalidName));
  }
  fs::path path = folder / rest;
  // Equality is refused too, as the terminating zero needs a byte: with Linux's 108-byte sun_path
  // the longest path is 107.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return base::Fail(FromCode(kErrorFilenameTooLong));
  }
  return path;
}

// The SID of the protected list's second entry.
base::Result<std::string> ChildSid(std::string_view sddl) {
  // The last test demands at least one character between the head and the closing bracket.
  if (!sddl.starts_with(kSddlHead) || !sddl.ends_with(")") || sddl.size() <= kSddlHead.size() + 1) {
    return base::Fail(FromCode(kErrorInvalidSecurityDescr));
  }
  std::string sid(sddl.substr(kSddlHead.size(), sddl.size() - kSddlHead.size() - 1));
  if (CheckSidText(sid)) return base::Fail(FromCode(kErrorInvalidSecurityDescr));
  return sid;
}

// The path must already be known to fit, since a longer one would be cut silently. The zeroed
// structure supplies the terminator.
sockaddr_un AddressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Makes the last folder level only, so the platform root must exist. Mode 0711 lets other users
// reach a socket whose name they know but not list the folder.
base::Error EnsureFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0711) != 0 && errno != EEXIST) return FromErrno(errno, "mkdir");
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test. This must come before chmod, which would follow it.
  if (::lstat(folder.c_str(), &info) != 0) return FromErrno(errno, "stat");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return ErrAccessDenied;
  // A folder left by an older start keeps its owner; its mode is ours to set.
  if ((info.st_mode & 07777) != 0711 && ::chmod(folder.c_str(), 0711) != 0) {
    return FromErrno(errno, "chmod");
  }
  return {};
}

// Owns the listening socket and both ends of the wake pipe. Close may come from another thread
// while Accept waits: it wakes the wait but leaves the descriptor open, so poll does not end up on
// a reused number. The descriptor is closed by HandOver or by the destructor.
class SocketListener final : public PipeListener {
 public:
  SocketListener(std::string name, fs::path path, int fd, int wake_read, int wake_write)
      : name_(std::move(name)),
        path_(std::move(path)),
        fd_(fd),
        wake_read_(wake_read),
        wake_write_(wake_write) {}
  ~SocketListener() override {
    Close();
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  const std::string& Name() const override { return name_; }

  base::Result<std::unique_ptr<PipeEnd>> Accept(const base::Context& ctx) override {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    // A wake-up left by an earlier call's context.
    char drain[16];
    // Draining must come before AfterFunc, or it could swallow this context's own wake-up and
    // leave poll waiting. Losing a byte from Close does no harm, as closed_ is set before that
    // byte is written and is tested before poll.
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
    base::StopFunc stop = base::AfterFunc(ctx, [this] { Wake(); });
    auto accepted = AcceptUntilWoken(ctx);
    // The callback uses this listener, so it is stopped before the call returns.
    stop.StopAndWait();
    return accepted;
  }

  void Close() override {
    // HandOver sets closed_ too, so closing after a client was taken does nothing.
    if (closed_.exchange(true)) return;
    Wake();
    std::lock_guard lock(mu_);
    // HandOver may run between the exchange and this lock. The name may then belong to a newer
    // listener, whose socket must stay.
    if (!handed_over_) ::unlink(path_.c_str());
  }

 private:
  void Wake() {
    // A full pipe makes the write fail without blocking; the bytes already in it wake poll just as
    // well.
    char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }

  base::Result<std::unique_ptr<PipeEnd>> AcceptUntilWoken(const base::Context& ctx) {
    for (;;) {
      if (closed_) return base::Fail(FromCode(kErrorOperationAborted));
      if (base::Error err = ctx.Err()) return base::Fail(err);
      pollfd entries[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Fail(FromErrno(errno, "poll"));
      }
      // The byte is left unread, because the loop's first two tests find the reason and return.
      if (entries[1].revents != 0) continue;  // the context or Close: looked at above
      // Accepted sockets do not inherit the listener's flags on Linux, so they are given again.
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        // The client may have gone since poll reported it; the wait then goes on.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return base::Fail(FromErrno(errno, "accept"));
      }
      HandOver();
      return NewSocketPipeEnd(client);
    }
  }

  // One instance: the first client takes the pipe, and its name is free again.
  void HandOver() {
    std::lock_guard lock(mu_);
    // Set under the same lock as the unlink, so Close sees either both or neither.
    handed_over_ = true;
    closed_ = true;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

  std::string name_;
  fs::path path_;
  // Guards handed_over_, the removal of the name and the closing of fd_.
  std::mutex mu_;
  // -1 once HandOver has closed it.
  int fd_;
  int wake_read_;
  int wake_write_;
  bool handed_over_ = false;
  // Atomic because the waiting loop reads it without mu_.
  std::atomic<bool> closed_{false};
};

class LinuxNamedPipes final : public NamedPipes {
 public:
  explicit LinuxNamedPipes(fs::path root) : root_(std::move(root)), folder_(PipeFolder(root_)) {}

  base::Result<std::unique_ptr<PipeListener>> Create(std::string_view name,
                                                     std::string_view sddl) override {
    // The name, list and user are checked before EnsureFolder, so a refused call does not create
    // the pipes folder.
    auto path = SocketPath(folder_, name);
    if (!path) return base::Fail(path.error());
    auto sid = ChildSid(sddl);
    if (!sid) return base::Fail(sid.error());
    auto owner = UserOfSid(root_, *sid);
    if (!owner) return base::Fail(owner.error());
    if (base::Error err = EnsureFolder(folder_)) return base::Fail(err);
    return Listen(std::string(name), *path, *owner);
  }

  base::Result<std::unique_ptr<PipeEnd>> Open(std::string_view name) override {
    auto path = SocketPath(folder_, name);
    if (!path) return base::Fail(path.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return base::Fail(FromErrno(errno, "socket"));
    sockaddr_un address = AddressOf(*path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Saved before close() can overwrite it.
      int err = errno;
      ::close(fd);
      // A socket file with no listener behind it is a pipe whose instance is taken.
      if (err == ECONNREFUSED || err == EAGAIN) return base::Fail(FromCode(kErrorPipeBusy));
      return base::Fail(FromErrno(err, "connect"));
    }
    return NewSocketPipeEnd(fd);
  }

 private:
  // Binds in a private folder, sets the access, then links the socket to its name: the name
  // appears only with its final owner and mode, and link() refuses a name in use.
  base::Result<std::unique_ptr<PipeListener>> Listen(std::string name, const fs::path& path,
                                                     const SessionUser& owner) {
    auto token = base::RandomBytes(8);
    if (!token) return base::Fail(token.error());
    fs::path staging = folder_ / (".new-" + base::HexEncode(*token));
    if (::mkdir(staging.c_str(), 0700) != 0) return base::Fail(FromErrno(errno, "mkdir"));
    fs::path staged = staging / "s";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    base::Error err;
    if (fd < 0) {
      err = FromErrno(errno, "socket");
    } else {
      // On success the socket has two names, the staged one and the linked one. Removing the
      // staged name below leaves the published one working.
      err = BindStaged(fd, staged, path, owner);
    }
    ::unlink(staged.c_str());
    ::rmdir(staging.c_str());
    if (err) {
      if (fd >= 0) ::close(fd);
      return base::Fail(err);
    }
    int wake[2];
    // Both ends are non-blocking: Accept's drain loop ends when the pipe is empty, and Wake cannot
    // hang on a full one.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      // The name is already published here, so it has to be withdrawn as well.
      int e = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return base::Fail(FromErrno(e, "pipe"));
    }
    return std::unique_ptr<PipeListener>(
        std::make_unique<SocketListener>(std::move(name), path, fd, wake[0], wake[1]));
  }

  static base::Error BindStaged(int fd, const fs::path& staged, const fs::path& path,
                                const SessionUser& owner) {
    // SocketPath measured only the final path; the staged one can be longer, as `.new-`, 16 hex
    // digits and `/s` take 23 characters.
    if (staged.native().size() >= sizeof(sockaddr_un::sun_path)) {
      return FromCode(kErrorFilenameTooLong);
    }
    sockaddr_un address = AddressOf(staged);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return FromErrno(errno, "bind");
    }
    if (::chmod(staged.c_str(), 0600) != 0) return FromErrno(errno, "chmod");
    // Only root may give a file away; another process keeps it as its own.
    if (::geteuid() == 0 && ::chown(staged.c_str(), owner.uid, owner.gid) != 0) {
      return FromErrno(errno, "chown");
    }
    // One pending connection at most, as the pipe has one instance.
    if (::listen(fd, 1) != 0) return FromErrno(errno, "listen");
    // Linking comes after listen(), so a client that sees the name does not get the refusal that
    // Open reports as a busy pipe.
    if (::link(staged.c_str(), path.c_str()) != 0) {
      return errno == EEXIST ? ErrAccessDenied : FromErrno(errno, "link");
    }
    return {};
  }

  // Declared before folder_, which the constructor derives from it.
  fs::path root_;
  fs::path folder_;
};

}  // namespace

fs::path PipeFolder(const fs::path& platform_root) { return platform_root / "pipes"; }

std::shared_ptr<NamedPipes> NewLinuxNamedPipes(fs::path platform_root) {
  return std::make_shared<LinuxNamedPipes>(std::move(platform_root));
}

}  // namespace vls::platform
