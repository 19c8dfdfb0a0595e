// The network of the end-to-end tests that run the test-profile copy of the executable
// (vls-agent-testprofile) with its built-in profile (Linux): a network namespace of the test's
// own, in which the test gateway listens on the profile's address, agent.velisto.test port
// 443, and the platform's hosts file maps that name to 127.0.0.1. Header-only, for this
// folder's tests.
//
// The test's X server is started before the namespace is entered. A server started inside one
// binds its abstract socket there, so it cannot see the servers of other tests and may take a
// display number in use, replacing that number's socket file in /tmp/.X11-unix: the clients
// that connect through the file (the Python peers, and every client in a namespace) then reach
// another test's server. Started outside, every server sees the others; clients inside the
// namespace reach it through its socket file.
#pragma once
#if defined(__linux__)

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vls::testing {

// Takes the calling thread (the test's only one, whose children inherit it) into a new network
// namespace with its loopback up; the reason when that cannot be done.
inline std::string EnterNewNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  struct ifreq request {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string problem;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    problem = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      problem = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return problem;
}

// The profile's name, as the machine's hosts file would pin it, in the platform `root`.
inline void MapProfileHostToLoopback(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "network");
  std::ofstream(root / "network" / "hosts") << "127.0.0.1 agent.velisto.test\n";
}

// The test gateway's arguments that put it on the test profile's PKI (a copy in `dir`: the
// gateway keeps its agent list there) at the profile's address.
inline std::vector<std::string> TestProfileGatewayArgs(const std::filesystem::path& dir,
                                                       const std::filesystem::path& pki_source) {
  const std::filesystem::path pki = dir / "pki";
  std::filesystem::copy(pki_source, pki, std::filesystem::copy_options::recursive);
  return {"--pki-dir", pki.string(), "--port", "443", "--url-host", "agent.velisto.test"};
}

}  // namespace vls::testing

#endif  // __linux__
