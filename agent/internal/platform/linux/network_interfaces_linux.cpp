/*
 * Turns the flat list from getifaddrs, which can hold several nodes for one interface, into one
 * entry per interface name. The first node that carries a name creates the entry with its index
 * and flags. That node and later ones of the same name then add what their address family offers:
 * a hardware address, or an IP address with its prefix length. Entries keep the order in which
 * names first appear, and nothing is kept between calls.
 */
#include "agent/internal/platform/linux/network_interfaces_linux.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// Tests the flags one by one, so kernel flags without a counterpart here are dropped: IFF_UP |
// IFF_RUNNING gives just kUp.
uint32_t FlagsOf(unsigned int flags) {
  uint32_t out = 0;
  if (flags & IFF_UP) out |= InterfaceFlags::kUp;
  if (flags & IFF_BROADCAST) out |= InterfaceFlags::kBroadcast;
  if (flags & IFF_LOOPBACK) out |= InterfaceFlags::kLoopback;
  if (flags & IFF_POINTOPOINT) out |= InterfaceFlags::kPointToPoint;
  if (flags & IFF_MULTICAST) out |= InterfaceFlags::kMulticast;
  return out;
}

int PrefixLength(const uint8_t* mask, size_t size) {
  int bits = 0;
  for (size_t i = 0; i < size; ++i) bits += std::popcount(mask[i]);
  return bits;
}

class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  base::Result<std::vector<NetworkInterface>> List() const override {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return base::Fail(FromErrno(errno, "interfaces réseau"));
    std::vector<NetworkInterface> interfaces;
    std::map<std::string, size_t> by_name;
    for (struct ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_name) continue;
      // The size before the push is the index the new entry gets; a known name keeps its old one.
      // The map holds indices because push_back may move the entries.
      auto [slot, added] = by_name.try_emplace(it->ifa_name, interfaces.size());
      if (added) {
        NetworkInterface entry;
        entry.name = it->ifa_name;
        // The index is 0 when the interface has gone since the list was taken.
        entry.index = ::if_nametoindex(it->ifa_name);
        entry.flags = FlagsOf(it->ifa_flags);
        interfaces.push_back(std::move(entry));
      }
      NetworkInterface& entry = interfaces[slot->second];
      // Tested after the entry is made, so an interface without addresses is still listed.
      if (!it->ifa_addr) continue;
      auto& addresses = *entry.addresses;
      switch (it->ifa_addr->sa_family) {
        case AF_PACKET: {
          const auto* link = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
          // Loopback reports zero bytes as its hardware address; that, like a zero length, leaves
          // the field unset.
          bool all_zero = true;
          for (unsigned i = 0; i < link->sll_halen; ++i) all_zero &= link->sll_addr[i] == 0;
          if (!all_zero)
            entry.hardware_address.assign(link->sll_addr, link->sll_addr + link->sll_halen);
          break;
        }
        case AF_INET: {
          const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
          InterfaceAddress address;
          const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr);
          address.ip.assign(bytes, bytes + 4);
          if (it->ifa_netmask) {
            const auto* mask = reinterpret_cast<const struct sockaddr_in*>(it->ifa_netmask);
            address.prefix_length =
                PrefixLength(reinterpret_cast<const uint8_t*>(&mask->sin_addr), 4);
          }
          addresses.push_back(std::move(address));
          break;
        }
        case AF_INET6: {
          const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
          InterfaceAddress address;
          const auto* bytes = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
          address.ip.assign(bytes, bytes + 16);
          if (it->ifa_netmask) {
            const auto* mask = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_netmask);
            address.prefix_length =
                PrefixLength(reinterpret_cast<const uint8_t*>(&mask->sin6_addr), 16);
          }
          addresses.push_back(std::move(address));
          break;
        }
        default:
          break;
      }
    }
    ::freeifaddrs(list);
    return interfaces;
  }
};

}  // namespace

std::shared_ptr<NetworkInterfaces> NewLinuxNetworkInterfaces() {
  return std::make_shared<LinuxNetworkInterfaces>();
}

}  // namespace vls::platform
