#include "agent/internal/platform/linux/ui/x11_connection.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

namespace vls::platform {
namespace {

// The socket of X display `number` in the abstract namespace, where xcb looks first.
sockaddr_un AbstractDisplaySocket(int number, socklen_t* length) {
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// A display of the test's own in front of an Xvfb: it passes the bytes of one client both ways
// until Drop, which stops reading that client as a server that dropped it would. The client's
// poll still finds its socket writable, and its next write fails with EPIPE.
class DroppingDisplay {
 public:
  explicit DroppingDisplay(const XvfbForTests& x)
      : server_path_("/tmp/.X11-unix/X" + x.Display().substr(1)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int n = 200; n < 1000 && number_ < 0; ++n) {
      socklen_t length = 0;
      const sockaddr_un address = AbstractDisplaySocket(n, &length);
      if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) == 0) number_ = n;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (number_ < 0 || ::listen(listener_, 1) != 0 || stop_ < 0) return;
    thread_ = std::thread([this] { Pass(); });
  }
  ~DroppingDisplay() {
    Drop();
    for (int fd : {listener_, client_, server_, stop_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  DroppingDisplay(const DroppingDisplay&) = delete;
  DroppingDisplay& operator=(const DroppingDisplay&) = delete;

  // ":N"; empty when no display number was free.
  std::string Display() const { return thread_.joinable() ? ":" + std::to_string(number_) : ""; }

  // Stops reading the client; returns once it is done.
  void Drop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  }

 private:
  void Pass() {
    pollfd accepting[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(accepting, 2, -1) <= 0 || accepting[1].revents) return;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, server_path_.data(), server_path_.size());
    if (client_ < 0 ||
        ::connect(server_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
    for (;;) {
      pollfd fds[3] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) return;
      if (fds[2].revents) {
        ::shutdown(client_, SHUT_RD);
        return;
      }
      if ((fds[0].revents && !Forward(client_, server_)) ||
          (fds[1].revents && !Forward(server_, client_))) {
        return;
      }
    }
  }

  static bool Forward(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    return n > 0 && ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
  }

  const std::string server_path_;
  int number_ = -1;
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

// A server that drops the connection while a request is on its way: the connection breaks,
// and the process, whose write it was, carries on. Were SIGPIPE not ignored, that write would
// end the test's process.
TEST(X11Connection, AServerThatDropsTheClientBreaksTheConnectionNotTheProcess) {
  XvfbForTests x;
  ASSERT_TRUE(x.Started()) << x.Errors();
  DroppingDisplay display(x);
  ASSERT_FALSE(display.Display().empty());
  X11Connection connection(display.Display());
  xcb_connection_t* c = connection.Get();
  ASSERT_NE(c, nullptr);

  display.Drop();
  xcb_no_operation(c);
  EXPECT_LE(xcb_flush(c), 0);
  EXPECT_NE(xcb_connection_has_error(c), 0);
}

}  // namespace
}  // namespace vls::platform
