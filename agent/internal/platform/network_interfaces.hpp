// The network interfaces of the machine with their addresses (GetAdaptersAddresses, in the
// shape of an interface list: name, flags, hardware address, addresses).
//
// The Linux backend reads getifaddrs: one interface per name, its hardware address from the
// link-layer entry, its IPv4 and IPv6 addresses with their prefix lengths.
//
// Thread safety: any thread. Nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::platform {

struct InterfaceFlags {
  static constexpr uint32_t kUp = 0x1;
  static constexpr uint32_t kBroadcast = 0x2;
  static constexpr uint32_t kLoopback = 0x4;
  static constexpr uint32_t kPointToPoint = 0x8;
  static constexpr uint32_t kMulticast = 0x10;
};

struct InterfaceAddress {
  enum class Kind {
    kIpNetwork,  // an IP address with its prefix length
    kOther,      // anything else an interface may carry (ignored by most callers)
  };
  Kind kind = Kind::kIpNetwork;
  std::vector<uint8_t> ip;  // 4 bytes (IPv4) or 16 bytes (IPv6), network order
  int prefix_length = 0;
};

struct NetworkInterface {
  uint32_t index = 0;
  std::string name;
  uint32_t flags = 0;                     // InterfaceFlags
  std::vector<uint8_t> hardware_address;  // empty when the interface has none
  // The interface's addresses; an error when they could not be read.
  base::Result<std::vector<InterfaceAddress>> addresses = std::vector<InterfaceAddress>{};
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // Every interface of the system, in the system's order.
  virtual base::Result<std::vector<NetworkInterface>> List() const = 0;
};

}  // namespace vls::platform
