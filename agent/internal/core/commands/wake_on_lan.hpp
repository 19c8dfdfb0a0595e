// Wake-on-LAN: the WAKE_ON_LAN command wakes other PCs of the local network by sending, for each
// hardware address, a magic packet to every directed broadcast address of this machine's IPv4
// networks and to the limited broadcast address 255.255.255.255, on UDP port 9 then port 7,
// three times each.
//
// Called by the command runner's task; every function here is safe from any thread and keeps
// no state between calls (the interface list is read afresh on every command).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/core/commands/wake_on_lan_sockets.hpp"
#include "agent/internal/platform/network_interfaces.hpp"
#include "base/result.hpp"

namespace vls::core {

// Six bytes 0xFF, then the 6-byte hardware address repeated 16 times.
inline constexpr size_t kMagicPacketSize = 102;
using MagicPacket = std::array<uint8_t, kMagicPacketSize>;

// Sends to each destination are repeated, since a lost datagram is never reported.
inline constexpr int kSendsPerPort = 3;
// Discard first, then echo: a waking card listens on either, and nothing answers on 9.
inline constexpr std::array<uint16_t, 2> kWakePorts = {9, 7};
inline constexpr Ipv4Address kLimitedBroadcast = {255, 255, 255, 255};

// What the command fails with when not one datagram left the machine.
inline const base::Error kNoWakePacketSent =
    base::New("aucun paquet de réveil n'a pu être envoyé (réseau indisponible)");

// The magic packet of `mac`, written in the usual hardware-address forms
// ("00:11:22:aa:bb:cc", "00-11-22-AA-BB-CC", "0011.22aa.bbcc"; digits of either case). Longer
// addresses of the same forms (EUI-64, 20-byte InfiniBand) are refused like any other text:
// "adresse matérielle invalide : " followed by the address as a quoted literal.
base::Result<MagicPacket> magicPacket(std::string_view mac);

// One IPv4 network of the machine: the local address to send from and the directed broadcast
// address of its network (the address with every host bit set).
struct BroadcastTarget {
  Ipv4Address local{};
  Ipv4Address broadcast{};
  friend bool operator==(const BroadcastTarget&, const BroadcastTarget&) = default;
};

// One target per IPv4 address of every interface that is up, can broadcast and is not a
// loopback, in the order the system lists them. Skipped: IPv6 and link-local (169.254.0.0/16)
// addresses, prefix lengths that are not an IPv4 mask (0 to 32, or 96 to 128 for an address in
// its 16-byte IPv4-mapped form), and interfaces or addresses that cannot be listed.
std::vector<BroadcastTarget> broadcastTargets(const platform::NetworkInterfaces& interfaces);

// Sends the magic packet of each address of `macs`, in order: from a socket bound to each
// target's local address to its directed broadcast address, then from an unbound socket to
// 255.255.255.255. A target whose socket cannot be opened is skipped; a send that fails is not
// counted. The report has one line per address ("Paquet de réveil envoyé à %s." when at least
// one send succeeded, "Envoi impossible vers %s." otherwise), the broadcast addresses used and
// advice on what a PC needs to wake. Fails with the error of `magicPacket` at the first invalid
// address (packets of the addresses before it are already sent), and with kNoWakePacketSent
// when no send succeeded for any address.
base::Result<std::string> sendMagicPackets(const std::vector<std::string>& macs,
                                           const platform::NetworkInterfaces& interfaces,
                                           DatagramSockets& sockets);

// The same through the system's UDP sockets.
base::Result<std::string> sendMagicPackets(const std::vector<std::string>& macs,
                                           const platform::NetworkInterfaces& interfaces);

}  // namespace vls::core
