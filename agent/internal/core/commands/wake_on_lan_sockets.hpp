// The UDP sockets that Wake-on-LAN sends its magic packets through, behind a seam so that the
// sending rules (which socket, which destination, how many times) are tested without a network.
//
// `NewUdpSockets()` gives the system's sockets (Boost.Asio, UDP over IPv4). Every socket it
// opens may send to broadcast addresses (SO_BROADCAST); a socket that cannot get that right is
// not opened at all, since it could not send anything Wake-on-LAN needs.
//
// Thread safety: a `DatagramSockets` may be used from any thread; each `DatagramSocket` from one
// thread at a time. Sockets are independent of the factory that opened them and may outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vls::core {

// An IPv4 address, network order (192.168.1.20 is {192, 168, 1, 20}).
using Ipv4Address = std::array<uint8_t, 4>;

// Dotted-decimal text: "192.168.1.255".
std::string FormatIpv4(const Ipv4Address& address);

// One open UDP socket for IPv4, allowed to send to broadcast addresses. Closed when destroyed.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // Sends `datagram` to `to`:`port` and waits until the system has taken it. An error means
  // the datagram was not sent (no route, interface gone, buffer full); the socket stays usable.
  virtual base::Error SendTo(const Ipv4Address& to, uint16_t port,
                             std::span<const uint8_t> datagram) = 0;
};

class DatagramSockets {
 public:
  virtual ~DatagramSockets() = default;
  // A new socket bound to `local` on a port the system chooses, or bound to no particular
  // address when `local` is empty. An error means no socket was opened (address not present
  // on the machine, no sockets left, broadcast refused).
  virtual base::Result<std::unique_ptr<DatagramSocket>> Open(
      const std::optional<Ipv4Address>& local) = 0;
};

std::shared_ptr<DatagramSockets> NewUdpSockets();

}  // namespace vls::core
