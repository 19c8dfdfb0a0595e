// Two connected ends of a pipe, for the tests of what talks over the helper pipe: on Linux a
// Unix socket pair, whose ends are those of the platform's named pipes (deadlines, close from
// another thread); in the Windows build, which has no such ends without a listener, the fakes'
// in-memory pair.
#pragma once

#include <memory>
#include <utility>

#include "agent/internal/platform/named_pipes.hpp"

#ifdef _WIN32
#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#else
#include <sys/socket.h>

#include <stdexcept>

#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#endif

namespace vls::session::testing {

struct PipePair {
  std::unique_ptr<platform::PipeEnd> a;
  std::unique_ptr<platform::PipeEnd> b;
};

inline PipePair NewPipePair() {
#ifdef _WIN32
  auto [a, b] = platform::NewFakePipePair(1, 2);
  return {std::move(a), std::move(b)};
#else
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    throw std::runtime_error("socketpair");
  }
  auto a = platform::NewSocketPipeEnd(fds[0]);
  auto b = platform::NewSocketPipeEnd(fds[1]);
  if (!a || !b) throw std::runtime_error("socket pipe end");
  return {std::move(*a), std::move(*b)};
#endif
}

}  // namespace vls::session::testing
