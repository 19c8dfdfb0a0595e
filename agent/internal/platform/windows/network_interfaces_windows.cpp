/*
 * Lists the machine's network interfaces from a single GetAdaptersAddresses snapshot. List fetches
 * the linked list into a local buffer, then walks it once, turning each adapter into a
 * NetworkInterface through FlagsOf and AddressesOf, the latter using IpOf for the raw bytes.
 * Nothing is kept between calls, and the entries own copies of their data, so they outlive the
 * buffer.
 */
#include <winsock2.h>
// After winsock2.h, which must come before windows.h:
#include <iphlpapi.h>
#include <windows.h>
#include <ws2ipdef.h>

#include <algorithm>
#include <vector>

#include "agent/internal/platform/windows/network_interfaces_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// The link's services are not in the adapter list: they follow from its media type.
uint32_t FlagsOf(const IP_ADAPTER_ADDRESSES& adapter) {
  // Up is decided apart from the media type, so an Ethernet adapter with its cable out still
  // reports broadcast and multicast.
  uint32_t flags = adapter.OperStatus == IfOperStatusUp ? InterfaceFlags::kUp : 0;
  switch (adapter.IfType) {
    case IF_TYPE_ETHERNET_CSMACD:
    case IF_TYPE_ISO88025_TOKENRING:
    case IF_TYPE_IEEE80211:
    case IF_TYPE_IEEE1394:
      return flags | InterfaceFlags::kBroadcast | InterfaceFlags::kMulticast;
    case IF_TYPE_PPP:
    case IF_TYPE_TUNNEL:
      return flags | InterfaceFlags::kPointToPoint | InterfaceFlags::kMulticast;
    case IF_TYPE_SOFTWARE_LOOPBACK:
      return flags | InterfaceFlags::kLoopback | InterfaceFlags::kMulticast;
    case IF_TYPE_ATM:
      return flags | InterfaceFlags::kBroadcast | InterfaceFlags::kPointToPoint |
             InterfaceFlags::kMulticast;
    default:
      return flags;
  }
}

// The IP of a socket address, empty for another family.
std::vector<uint8_t> IpOf(const SOCKET_ADDRESS& address) {
  const sockaddr* socket_address = address.lpSockaddr;
  if (socket_address == nullptr) return {};
  if (socket_address->sa_family == AF_INET) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(socket_address)->sin_addr);
    return {bytes, bytes + 4};
  }
  if (socket_address->sa_family == AF_INET6) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(
        &reinterpret_cast<const sockaddr_in6*>(socket_address)->sin6_addr);
    return {bytes, bytes + 16};
  }
  return {};
}

// Unicast addresses are IP networks (with their on-link prefix); anycast ones are plain
// addresses.
std::vector<InterfaceAddress> AddressesOf(const IP_ADAPTER_ADDRESSES& adapter) {
  std::vector<InterfaceAddress> addresses;
  for (auto* unicast = adapter.FirstUnicastAddress; unicast; unicast = unicast->Next) {
    std::vector<uint8_t> ip = IpOf(unicast->Address);
    if (ip.empty()) continue;
    addresses.push_back(
        {InterfaceAddress::Kind::kIpNetwork, std::move(ip), unicast->OnLinkPrefixLength});
  }
  for (auto* anycast = adapter.FirstAnycastAddress; anycast; anycast = anycast->Next) {
    std::vector<uint8_t> ip = IpOf(anycast->Address);
    if (ip.empty()) continue;
    addresses.push_back({InterfaceAddress::Kind::kOther, std::move(ip), 0});
  }
  return addresses;
}

class WindowsNetworkInterfaces final : public NetworkInterfaces {
 public:
  base::Result<std::vector<NetworkInterface>> List() const override {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // Whole 8-byte units: the list's structures need that alignment.
    std::vector<uint64_t> buffer;
    ULONG size = 16 * 1024;
    // Starts as an overflow so that the loop runs at least once; four overflows in a row leave it
    // set, and List fails with it.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the size asked and the next call: a few tries.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
      // Rounds up to whole units: a size of 20001 gives 2501 units, 20008 bytes. An overflowing
      // call writes the needed size back into size, which the next attempt uses.
      buffer.assign((size + 7) / 8, 0);
      status = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Having no adapter data to return is an empty list rather than an error.
    if (status == ERROR_NO_DATA) return std::vector<NetworkInterface>{};
    if (status != ERROR_SUCCESS) return base::Fail(FromWin32(status, "GetAdaptersAddresses"));

    std::vector<NetworkInterface> interfaces;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
      NetworkInterface entry;
      // IfIndex is zero on an interface without IPv4, which is then known by its IPv6 index.
      entry.index = adapter->IfIndex != 0 ? adapter->IfIndex : adapter->Ipv6IfIndex;
      entry.name = adapter->FriendlyName ? Narrow(adapter->FriendlyName) : std::string();
      entry.flags = FlagsOf(*adapter);
      // Keeps the copy inside the fixed PhysicalAddress array; an adapter without a hardware
      // address has length 0 and gets an empty one.
      const ULONG hardware_length =
          std::min<ULONG>(adapter->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
      entry.hardware_address.assign(adapter->PhysicalAddress,
                                    adapter->PhysicalAddress + hardware_length);
      entry.addresses = AddressesOf(*adapter);
      interfaces.push_back(std::move(entry));
    }
    return interfaces;
  }
};

}  // namespace

std::shared_ptr<NetworkInterfaces> NewWindowsNetworkInterfaces() {
  return std::make_shared<WindowsNetworkInterfaces>();
}

}  // namespace vls::platform
