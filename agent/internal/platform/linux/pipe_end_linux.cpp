// A connected pipe end over an AF_UNIX stream socket. The socket is non-blocking and every call
// waits in poll() on it, so that a deadline bounds the wait and Close, which shuts the socket
// down, wakes it; the descriptor itself is closed only when the end is destroyed, so that no
// call under way ever touches a descriptor number reused by someone else.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

using Clock = std::chrono::steady_clock;

class SocketPipeEnd final : public PipeEnd {
 public:
  SocketPipeEnd(int fd, uint32_t peer) : fd_(fd), peer_(peer) {}
  ~SocketPipeEnd() override { ::close(fd_); }

  base::Result<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return size_t{0};
    for (;;) {
      if (closed_) return base::Fail(FromCode(kErrorOperationAborted));
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        return base::Fail(closed_ ? FromCode(kErrorOperationAborted) : FromCode(kErrorBrokenPipe));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(Failure(errno));
      if (base::Error err = WaitFor(POLLIN, read_deadline_)) return base::Fail(err);
    }
  }

  base::Error Write(std::string_view data) override {
    while (!data.empty()) {
      if (closed_) return FromCode(kErrorOperationAborted);
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
      if (base::Error err = WaitFor(POLLOUT, write_deadline_)) return err;
    }
    return {};
  }

  base::Error SetReadDeadline(PipeDeadline deadline) override {
    return SetDeadline(read_deadline_, deadline);
  }
  base::Error SetWriteDeadline(PipeDeadline deadline) override {
    return SetDeadline(write_deadline_, deadline);
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    // Wakes every poll() on the socket, here and at the other end.
    ::shutdown(fd_, SHUT_RDWR);
  }

  uint32_t PeerProcessId() const override { return peer_; }

 private:
  // The deadline as nanoseconds of the steady clock, 0 for none.
  using Stamp = std::atomic<int64_t>;

  base::Error SetDeadline(Stamp& stamp, PipeDeadline deadline) {
    int64_t value = deadline ? std::max<int64_t>(1, deadline->time_since_epoch().count()) : 0;
    stamp.store(value);
    return {};
  }

  base::Error Failure(int errno_value) const {
    if (closed_) return FromCode(kErrorOperationAborted);
    if (errno_value == EPIPE || errno_value == ECONNRESET) return FromCode(kErrorBrokenPipe);
    return FromErrno(errno_value, "canal");
  }

  // Waits until the socket is ready for `events`, the deadline passes (ErrTimeout) or the end
  // is closed (Close shuts the socket down, which wakes poll()).
  base::Error WaitFor(short events, const Stamp& stamp) {
    for (;;) {
      if (closed_) return FromCode(kErrorOperationAborted);
      int64_t deadline = stamp.load();
      int timeout = -1;
      if (deadline != 0) {
        auto left = Clock::time_point(Clock::duration(deadline)) - Clock::now();
        if (left <= Clock::duration::zero()) return ErrTimeout;
        timeout = static_cast<int>(std::min<int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT32_MAX));
      }
      pollfd entry{fd_, events, 0};
      int ready = ::poll(&entry, 1, timeout);
      if (ready > 0) return {};
      if (ready < 0 && errno != EINTR) return Failure(errno);
    }
  }

  int fd_;
  uint32_t peer_;
  std::atomic<bool> closed_{false};
  Stamp read_deadline_{0};
  Stamp write_deadline_{0};
};

}  // namespace

base::Result<std::unique_ptr<PipeEnd>> NewSocketPipeEnd(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(FromErrno(err, "SO_PEERCRED"));
  }
  int buffer = static_cast<int>(kPipeBufferSize);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  return std::unique_ptr<PipeEnd>(
      std::make_unique<SocketPipeEnd>(fd, static_cast<uint32_t>(peer.pid)));
}

}  // namespace vls::platform
