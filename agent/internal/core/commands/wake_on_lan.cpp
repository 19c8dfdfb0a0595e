#include "agent/internal/core/commands/wake_on_lan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/hex.hpp"
#include "base/quote.hpp"

namespace vls::core {
namespace {

using HardwareAddress = std::array<uint8_t, 6>;

// The byte written by exactly two hexadecimal digits of either case.
std::optional<uint8_t> HexByte(std::string_view pair) {
  auto decoded = base::HexDecode(pair);
  if (!decoded || decoded->size() != 1) return std::nullopt;
  return static_cast<uint8_t>((*decoded)[0]);
}

// A 6-byte address in the standard hardware-address syntax: six pairs joined by ":" or "-" (one
// separator throughout), or three groups of four digits joined by "."; nothing else, no spaces.
// Longer addresses of the same forms are refused too, since only these can be woken.
std::optional<HardwareAddress> ParseHardwareAddress(std::string_view s) {
  size_t stride, group;  // characters per group with its separator, bytes per group
  char separator;        // the character before every group but the first
  if (s.size() == 17 && (s[2] == ':' || s[2] == '-')) {
    stride = 3, group = 1, separator = s[2];
  } else if (s.size() == 14 && s[4] == '.') {
    stride = 5, group = 2, separator = '.';
  } else {
    return std::nullopt;
  }
  HardwareAddress bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t at = (i / group) * stride + (i % group) * 2;
    if (i % group == 0 && i > 0 && s[at - 1] != separator) return std::nullopt;
    auto byte = HexByte(s.substr(at, 2));
    if (!byte) return std::nullopt;
    bytes[i] = *byte;
  }
  return bytes;
}

// The IPv4 address and prefix length of `address`, when it is an IPv4 network.
std::optional<std::pair<Ipv4Address, int>> Ipv4Network(const platform::InterfaceAddress& address) {
  if (address.kind != platform::InterfaceAddress::Kind::kIpNetwork) return std::nullopt;
  static constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xFF, 0xFF};
  Ipv4Address ip;
  int prefix = address.prefix_length;
  if (address.ip.size() == 4) {
    std::copy(address.ip.begin(), address.ip.end(), ip.begin());
  } else if (address.ip.size() == 16 &&
             std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.ip.begin())) {
    // An IPv4-mapped address carries its mask in the 16-byte form too: 96 leading ones.
    std::copy(address.ip.begin() + 12, address.ip.end(), ip.begin());
    prefix -= 96;
  } else {
    return std::nullopt;
  }
  if (prefix < 0 || prefix > 32) return std::nullopt;
  return std::make_pair(ip, prefix);
}

Ipv4Address DirectedBroadcast(const Ipv4Address& ip, int prefix) {
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  Ipv4Address broadcast;
  for (size_t i = 0; i < 4; ++i) {
    const auto mask_byte = static_cast<uint8_t>(mask >> (24 - 8 * i));
    broadcast[i] = static_cast<uint8_t>(ip[i] | static_cast<uint8_t>(~mask_byte));
  }
  return broadcast;
}

// How many of the sends from `local` (unbound when empty) to `broadcast` succeeded; 0 when the
// socket could not be opened.
int SendBursts(DatagramSockets& sockets, const std::optional<Ipv4Address>& local,
               const Ipv4Address& broadcast, const MagicPacket& packet) {
  auto socket = sockets.Open(local);
  if (!socket) return 0;
  int sent = 0;
  for (uint16_t port : kWakePorts) {
    for (int i = 0; i < kSendsPerPort; ++i) {
      if (!(*socket)->SendTo(broadcast, port, packet)) ++sent;
    }
  }
  return sent;
}

}  // namespace

base::Result<MagicPacket> magicPacket(std::string_view mac) {
  auto address = ParseHardwareAddress(mac);
  if (!address)
    return base::Fail(base::Errorf("adresse matérielle invalide : {}", base::Quote(mac)));
  MagicPacket packet;
  std::fill_n(packet.begin(), 6, uint8_t{0xFF});
  for (size_t copy = 0; copy < 16; ++copy)
    std::copy(address->begin(), address->end(), packet.begin() + 6 + copy * 6);
  return packet;
}

std::vector<BroadcastTarget> broadcastTargets(const platform::NetworkInterfaces& interfaces) {
  std::vector<BroadcastTarget> targets;
  auto list = interfaces.List();
  if (!list) return targets;
  for (const platform::NetworkInterface& entry : *list) {
    using Flags = platform::InterfaceFlags;
    if (!(entry.flags & Flags::kUp) || !(entry.flags & Flags::kBroadcast) ||
        (entry.flags & Flags::kLoopback))
      continue;
    if (!entry.addresses) continue;
    for (const platform::InterfaceAddress& address : *entry.addresses) {
      auto network = Ipv4Network(address);
      if (!network) continue;
      const auto& [ip, prefix] = *network;
      if (ip[0] == 169 && ip[1] == 254) continue;  // link-local: no network to wake anything on
      targets.push_back({ip, DirectedBroadcast(ip, prefix)});
    }
  }
  return targets;
}

base::Result<std::string> sendMagicPackets(const std::vector<std::string>& macs,
                                           const platform::NetworkInterfaces& interfaces,
                                           DatagramSockets& sockets) {
  const std::vector<BroadcastTarget> targets = broadcastTargets(interfaces);
  std::vector<std::string> lines;
  bool any_sent = false;
  for (const std::string& mac : macs) {
    auto packet = magicPacket(mac);
    if (!packet) return base::Fail(packet.error());
    int sent = 0;
    for (const BroadcastTarget& target : targets)
      sent += SendBursts(sockets, target.local, target.broadcast, *packet);
    sent += SendBursts(sockets, std::nullopt, kLimitedBroadcast, *packet);
    lines.push_back(sent > 0 ? fmt::format("Paquet de réveil envoyé à {}.", mac)
                             : fmt::format("Envoi impossible vers {}.", mac));
    any_sent = any_sent || sent > 0;
  }
  if (!any_sent) return base::Fail(kNoWakePacketSent);

  std::vector<std::string> networks;
  for (const BroadcastTarget& target : targets) networks.push_back(FormatIpv4(target.broadcast));
  networks.push_back(FormatIpv4(kLimitedBroadcast));
  lines.push_back(fmt::format("Réseaux utilisés : {}.", fmt::join(networks, ", ")));
  lines.push_back(
      "Le poste doit être branché au courant et relié par câble, avec le réveil par le réseau "
      "activé (BIOS et carte réseau).");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

base::Result<std::string> sendMagicPackets(const std::vector<std::string>& macs,
                                           const platform::NetworkInterfaces& interfaces) {
  auto sockets = NewUdpSockets();
  return sendMagicPackets(macs, interfaces, *sockets);
}

}  // namespace vls::core
