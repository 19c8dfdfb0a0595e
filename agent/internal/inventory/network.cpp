/*
 * Gathers the network adapters with their addresses, the local address that leads to the gateway,
 * and the user at the console. Addresses travel as raw bytes of 4 or 16 and become text in one
 * place, IPText. Filtering, sorting into IPv4 or IPv6 and formatting all go through AsIPv4 first,
 * so an IPv4-mapped IPv6 address is handled as IPv4 throughout.
 */
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "agent/internal/inventory/sections.hpp"

namespace vls::inventory {
namespace {

// Matches ::ffff:a.b.c.d: ten zero bytes, two bytes of 0xFF, then the four IPv4 bytes.
bool IsIPv4Mapped(const std::vector<uint8_t>& ip) {
  if (ip.size() != 16) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

// The IPv4 form of an IPv4 or IPv4-mapped address; empty otherwise.
std::vector<uint8_t> AsIPv4(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) return ip;
  if (IsIPv4Mapped(ip)) return std::vector<uint8_t>(ip.begin() + 12, ip.end());
  return {};
}

bool IsLinkLocalUnicast(const std::vector<uint8_t>& ip) {
  std::vector<uint8_t> v4 = AsIPv4(ip);
  if (!v4.empty()) return v4[0] == 169 && v4[1] == 254;
  return ip.size() == 16 && ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80;
}

std::string MacText(const std::vector<uint8_t>& mac) {
  std::string text;
  for (uint8_t byte : mac) {
    if (!text.empty()) text += ':';
    text += fmt::format("{:02x}", byte);
  }
  return text;
}

// Go's net.SplitHostPort: "host:port", "[v6 host]:port".
bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  // The last colon starts the port: "[::1]:443" gives host "::1" and port "443". An empty host is
  // accepted, an empty port is not, and nothing checks that the port is a number.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    if (h.size() < 2 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 host must be in brackets
  }
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return !port.empty();
}

}  // namespace

// Writes IPv6 in lower-case hex with the longest zero run shortened. Any length other than 4 or 16
// bytes gives empty text.
std::string IPText(const std::vector<uint8_t>& ip) {
  std::vector<uint8_t> v4 = AsIPv4(ip);
  if (!v4.empty()) return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
  if (ip.size() != 16) return {};
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  // The longest run of zero groups, the first one on a tie; a single zero group stays.
  int best = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length && j - i >= 2) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string text;
  // For fe80:0:0:0:1:0:0:2 the run at group 1, three long, beats the one at group 5. "::" is
  // written there, `i` skips to group 4, and no further colon is added because the text already
  // ends in one: "fe80::1:0:0:2". Eight zero groups give just "::".
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}

std::vector<agentv1::NetworkInterface> Interfaces(const platform::NetworkInterfaces* source) {
  std::vector<agentv1::NetworkInterface> kept;
  if (!source) return kept;
  auto list = source->List();
  if (!list) return kept;
  for (const platform::NetworkInterface& entry : *list) {
    if (!(entry.flags & platform::InterfaceFlags::kUp)) continue;
    if (entry.flags & platform::InterfaceFlags::kLoopback) continue;
    if (!entry.addresses) continue;
    agentv1::NetworkInterface out;
    out.set_name(entry.name);
    out.set_mac_address(MacText(entry.hardware_address));
    for (const platform::InterfaceAddress& address : *entry.addresses) {
      if (address.kind != platform::InterfaceAddress::Kind::kIpNetwork) continue;
      // IPText returns empty text for other lengths, so this check keeps blank entries out of the
      // lists.
      if (address.ip.size() != 4 && address.ip.size() != 16) continue;
      if (IsLinkLocalUnicast(address.ip)) continue;
      if (!AsIPv4(address.ip).empty()) {
        out.add_ipv4(IPText(address.ip));
      } else {
        out.add_ipv6(IPText(address.ip));
      }
    }
    // Comes after the address filter, so an adapter that has only link-local addresses is left out
    // too.
    if (out.ipv4_size() == 0 && out.ipv6_size() == 0) continue;
    kept.push_back(std::move(out));
  }
  // Ordering by name keeps the list, and with it the inventory's hash, from changing when the
  // system lists the same adapters in another order.
  std::sort(kept.begin(), kept.end(),
            [](const agentv1::NetworkInterface& a, const agentv1::NetworkInterface& b) {
              return a.name() < b.name();
            });
  return kept;
}

std::string PrimaryIP(std::string_view gateway_address) {
  std::string host, port;
  if (!SplitHostPort(gateway_address, host, port)) return {};
  namespace asio = boost::asio;
  using asio::ip::udp;
  // Never run: resolving and connecting below are synchronous and block the calling thread, for as
  // long as the name lookup takes.
  asio::io_context io;
  boost::system::error_code ec;
  udp::resolver resolver(io);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return {};
  // Endpoints are tried in the resolver's order and the first one with a route decides the answer.
  // A failure, such as an IPv6 endpoint on a PC without IPv6, moves on to the next.
  for (const auto& endpoint : endpoints) {
    udp::socket socket(io);
    // A UDP "connect" sends nothing: it only asks the system for a route and a local address.
    socket.connect(endpoint.endpoint(), ec);
    if (ec) continue;
    udp::endpoint local = socket.local_endpoint(ec);
    socket.close();
    if (ec) continue;
    asio::ip::address address = local.address();
    if (address.is_v4()) {
      auto bytes = address.to_v4().to_bytes();
      return IPText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    auto bytes = address.to_v6().to_bytes();
    return IPText(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  return {};
}

std::string ConsoleUser(const platform::Sessions* sessions) {
  if (!sessions) return {};
  uint32_t session = sessions->ActiveConsoleSessionId();
  if (session == platform::kNoConsoleSession) return {};
  auto user = sessions->QuerySessionInformation(session, platform::SessionInfoClass::kUserName);
  if (!user || user->empty()) return {};
  auto domain = sessions->QuerySessionInformation(session, platform::SessionInfoClass::kDomainName);
  if (!domain || domain->empty()) return *user;
  return *domain + "\\" + *user;
}

}  // namespace vls::inventory
