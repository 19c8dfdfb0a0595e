/*
 * Checks Wake-on-LAN at three depths: packets and targets as plain functions, the sending rules
 * against recording sockets, and the whole command over a real veth link. In the middle group a
 * fake interface list goes in, and the report and the exact order of opens, sends and closes are
 * compared. The last test runs the command in a child with its own network namespace. The child
 * passes its findings back as text lines, which the parent parses and compares with the expected
 * report, packet and destinations; without permission for such a namespace it is skipped.
 */
#include "agent/internal/core/commands/wake_on_lan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "agent/internal/core/commands/netns_for_tests.hpp"
#include "agent/internal/platform/fake/fake_network_interfaces.hpp"
#ifndef _WIN32
#include "agent/internal/platform/linux/network_interfaces_linux.hpp"
#endif
#include "base/hex.hpp"

namespace vls::core {
namespace {

using platform::InterfaceAddress;
using platform::InterfaceFlags;
using platform::NetworkInterface;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The flags of an interface that broadcastTargets accepts. Cases that must be refused add
// kLoopback to them or use a set without kUp or kBroadcast.
constexpr uint32_t kEthernet =
    InterfaceFlags::kUp | InterfaceFlags::kBroadcast | InterfaceFlags::kMulticast;

// Ends a successful report, with no newline after it. The tests compare whole reports, so a change
// of wording in the command has to be repeated here.
constexpr char kAdvice[] =
    "Le poste doit être branché au courant et relié par câble, avec le réveil par le réseau "
    "activé (BIOS et carte réseau).";

// The prefix is passed on unchecked, so that cases can hold an impossible one such as 33.
InterfaceAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  return {InterfaceAddress::Kind::kIpNetwork, {a, b, c, d}, prefix};
}

// Missing bytes are filled with zeros on the right, so {0xFE, 0x80} stands for fe80::.
InterfaceAddress V6(std::vector<uint8_t> bytes, int prefix) {
  bytes.resize(16);
  return {InterfaceAddress::Kind::kIpNetwork, std::move(bytes), prefix};
}

// The prefix counts over the 16 bytes: 120 leaves 8 host bits, as /24 does for a 4-byte address,
// since the first 96 bits are the mapping prefix.
InterfaceAddress MappedV4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  return V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, prefix);
}

NetworkInterface Interface(std::string name, uint32_t flags,
                           std::vector<InterfaceAddress> addresses) {
  NetworkInterface entry;
  entry.name = std::move(name);
  entry.flags = flags;
  entry.addresses = std::move(addresses);
  return entry;
}

// The encoder takes text, so the bytes are viewed as characters without being copied. The result
// is compared with lower-case constants such as kHexA.
std::string Hex(std::span<const uint8_t> bytes) {
  return base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Magic packets and the hardware-address syntax

TEST(WakeOnLanPacketTest, SixBytesFfThenSixteenCopiesOfTheAddress) {
  // The six bytes all differ, so a swapped or shifted byte shows up in the comparison.
  auto packet = magicPacket("01:23:45:67:89:AB");
  ASSERT_TRUE(packet) << packet.error().message();
  ASSERT_EQ(packet->size(), 102u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ((*packet)[i], 0xFF) << i;
  const std::vector<uint8_t> address = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  for (size_t copy = 0; copy < 16; ++copy) {
    // Copy 0 covers bytes 6 to 11 and copy 15 covers bytes 96 to 101, the last of the packet.
    std::vector<uint8_t> got(packet->begin() + 6 + copy * 6, packet->begin() + 12 + copy * 6);
    EXPECT_EQ(got, address) << "copy " << copy;
  }
}

TEST(WakeOnLanPacketTest, AcceptsTheUsualSixByteForms) {
  const std::vector<uint8_t> want = {0x00, 0x1A, 0x2B, 0xAC, 0xBD, 0xCE};
  for (const char* form : {"00:1A:2B:AC:BD:CE", "00:1a:2b:ac:bd:ce", "00-1a-2B-aC-BD-ce",
                           "001a.2bac.bdce", "001A.2BAC.BDCE"}) {
    auto packet = magicPacket(form);
    ASSERT_TRUE(packet) << form << ": " << packet.error().message();
    // Looking at the first and the last copy is enough here, because the full layout has its own
    // test above.
    EXPECT_EQ(std::vector<uint8_t>(packet->begin() + 6, packet->begin() + 12), want) << form;
    EXPECT_EQ(std::vector<uint8_t>(packet->end() - 6, packet->end()), want) << form;
  }
}

// The whole message is compared, including how the address is quoted. In the case with a tab, the
// input holds a real tab character while the raw literal expects a backslash and a t; accented
// letters are expected unchanged.
TEST(WakeOnLanPacketTest, RefusesEverythingElseQuotingTheAddress) {
  struct Case {
    const char* mac;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"00:11:22:33:44", R"("00:11:22:33:44")"},                    // five bytes
      {"00:11:22:33:44:55:66:77", R"("00:11:22:33:44:55:66:77")"},  // EUI-64 parses, refused
      {"0011.2233.4455.6677", R"("0011.2233.4455.6677")"},
      {"00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33",  // 20-byte form
       R"("00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33")"},
      {"00:11:22:33:44:55:66", R"("00:11:22:33:44:55:66")"},  // seven bytes
      {"00:11-22:33:44:55", R"("00:11-22:33:44:55")"},        // one separator throughout
      {"00:11:22:33:44:5g", R"("00:11:22:33:44:5g")"},
      {"00:11:22:33:44:+5", R"("00:11:22:33:44:+5")"},
      {"001122334455", R"("001122334455")"},
      {"00.11.22.33.44.55", R"("00.11.22.33.44.55")"},
      {"0011:2233:4455", R"("0011:2233:4455")"},
      {"0011.2233-4455", R"("0011.2233-4455")"},
      {" 00:11:22:33:44:55", R"(" 00:11:22:33:44:55")"},
      {"00:11:22:33:44:55 ", R"("00:11:22:33:44:55 ")"},
      {"aa\tbb:cc:dd:ee:ff:00", R"("aa\tbb:cc:dd:ee:ff:00")"},
      {"éé:11:22:33:44:55", R"("éé:11:22:33:44:55")"},
  };
  for (const Case& c : cases) {
    auto packet = magicPacket(c.mac);
    ASSERT_FALSE(packet) << c.mac;
    EXPECT_EQ(packet.error().message(), std::string("adresse matérielle invalide : ") + c.quoted);
  }
}

// ---------------------------------------------------------------------------------------------
// Broadcast targets

TEST(WakeOnLanTargetsTest, OneTargetPerUsableIpv4Address) {
  struct Case {
    const char* name;
    std::vector<NetworkInterface> interfaces;
    std::vector<BroadcastTarget> want;
  };
  const std::vector<Case> cases = {
      {"/24",
       {Interface("eth0", kEthernet, {V4(192, 168, 1, 20, 24)})},
       {{{192, 168, 1, 20}, {192, 168, 1, 255}}}},
      {"/30",
       {Interface("eth0", kEthernet, {V4(10, 0, 0, 5, 30)})},
       {{{10, 0, 0, 5}, {10, 0, 0, 7}}}},
      {"/23 and /32",
       {Interface("eth0", kEthernet, {V4(172, 16, 4, 9, 23), V4(10, 9, 8, 7, 32)})},
       {{{172, 16, 4, 9}, {172, 16, 5, 255}}, {{10, 9, 8, 7}, {10, 9, 8, 7}}}},
      {"down", {Interface("eth0", InterfaceFlags::kBroadcast, {V4(192, 168, 1, 20, 24)})}, {}},
      {"loopback",
       {Interface("lo", kEthernet | InterfaceFlags::kLoopback, {V4(127, 0, 0, 1, 8)})},
       {}},
      {"no broadcast",
       {Interface("tun0", InterfaceFlags::kUp | InterfaceFlags::kPointToPoint,
                  {V4(10, 8, 0, 2, 24)})},
       {}},
      {"link-local only", {Interface("eth0", kEthernet, {V4(169, 254, 10, 20, 16)})}, {}},
      {"IPv6 only",
       {Interface("eth0", kEthernet,
                  {V6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64),
                   V6({0x20, 0x01, 0x0D, 0xB8}, 64)})},
       {}},
      {"IPv4-mapped with its 16-byte mask",
       {Interface("eth0", kEthernet, {MappedV4(10, 1, 2, 3, 120)})},
       {{{10, 1, 2, 3}, {10, 1, 2, 255}}}},
      {"IPv4-mapped with a short mask",
       {Interface("eth0", kEthernet, {MappedV4(10, 1, 2, 3, 24)})},
       {}},
      {"prefix beyond 32", {Interface("eth0", kEthernet, {V4(10, 0, 0, 1, 33)})}, {}},
      {"not an IP network",
       {Interface("eth0", kEthernet,
                  {InterfaceAddress{InterfaceAddress::Kind::kOther, {10, 0, 0, 1}, 24}})},
       {}},
      {"system order, several interfaces",
       {Interface("eth0", kEthernet,
                  {V6({0xFE, 0x80}, 64), V4(192, 168, 1, 20, 24), V4(169, 254, 1, 1, 16)}),
        Interface("lo", InterfaceFlags::kUp | InterfaceFlags::kLoopback, {V4(127, 0, 0, 1, 8)}),
        Interface("wlan0", kEthernet, {V4(192, 168, 50, 7, 23)})},
       {{{192, 168, 1, 20}, {192, 168, 1, 255}}, {{192, 168, 50, 7}, {192, 168, 51, 255}}}},
  };
  // A new fake for each case keeps the interfaces of one case out of the next.
  for (const Case& c : cases) {
    platform::FakeNetworkInterfaces fake;
    fake.interfaces = c.interfaces;
    EXPECT_EQ(broadcastTargets(fake), c.want) << c.name;
  }
}

TEST(WakeOnLanTargetsTest, WhatCannotBeListedIsAbsent) {
  platform::FakeNetworkInterfaces fake;
  // When the list itself fails, the result is an empty list and not an error, which leaves the
  // command with the limited broadcast alone.
  fake.interfaces = base::Fail(base::New("liste indisponible"));
  EXPECT_THAT(broadcastTargets(fake), IsEmpty());

  NetworkInterface unreadable = Interface("eth0", kEthernet, {});
  // The addresses field holds either a list or an error. One unreadable interface must not hide
  // the usable one listed after it.
  unreadable.addresses = base::Fail(base::New("adresses indisponibles"));
  fake.interfaces = std::vector<NetworkInterface>{
      unreadable, Interface("eth1", kEthernet, {V4(10, 0, 0, 5, 30)})};
  EXPECT_THAT(broadcastTargets(fake), ElementsAre(BroadcastTarget{{10, 0, 0, 5}, {10, 0, 0, 7}}));
}

// ---------------------------------------------------------------------------------------------
// Sending, with sockets that record what they are asked to do

// Records every open, send and close as one line ("open 192.168.1.20", "open *",
// "send 192.168.1.255:9 <address of the packet>", "close") and fails what the test says.
class RecordingSockets final : public DatagramSockets {
 public:
  // Shared by the factory and the sockets it opens, so the order of events across sockets can be
  // checked too.
  std::vector<std::string> log;
  std::set<std::string> refused_locals;  // "*" for the unbound socket
  // Consulted after the send has been logged, so a failed send appears in the log like any other.
  // By default nothing fails.
  std::function<bool(const Ipv4Address& to, uint16_t port, const std::string& mac)> send_fails =
      [](const Ipv4Address&, uint16_t, const std::string&) { return false; };

  base::Result<std::unique_ptr<DatagramSocket>> Open(
      const std::optional<Ipv4Address>& local) override {
    const std::string name = local ? FormatIpv4(*local) : "*";
    log.push_back("open " + name);
    // The refusal comes after the log line, so a refused socket leaves an "open" with no "close"
    // after it.
    if (refused_locals.count(name)) return base::Fail(base::New("adresse indisponible"));
    return std::unique_ptr<DatagramSocket>(std::make_unique<Socket>(*this));
  }

 private:
  // Writes to its owner's log even while being destroyed, so the RecordingSockets must outlive the
  // sockets it has opened.
  class Socket final : public DatagramSocket {
   public:
    explicit Socket(RecordingSockets& owner) : owner_(owner) {}
    ~Socket() override { owner_.log.push_back("close"); }
    base::Error SendTo(const Ipv4Address& to, uint16_t port,
                       std::span<const uint8_t> datagram) override {
      // The address of a magic packet, from its first copy, as the tests write it.
      std::string mac = Hex(datagram.subspan(6, 6));
      owner_.log.push_back(fmt::format("send {}:{} {}", FormatIpv4(to), port, mac));
      // A datagram of the wrong size counts as a failed send, so it also changes the outcome that
      // the tests compare.
      if (datagram.size() != kMagicPacketSize) return base::New("pas un paquet de réveil");
      if (owner_.send_fails(to, port, mac)) return base::New("réseau inaccessible");
      return {};
    }

   private:
    RecordingSockets& owner_;
  };
};

// What one socket is expected to do: open, three sends to port 9, three to port 7, close.
std::vector<std::string> Bursts(const std::string& local, const std::string& broadcast,
                                const std::string& mac_hex) {
  // Gives eight lines per socket: the open, 2 ports x 3 sends, and the close. Ports are nested
  // outside the repeats, so the three sends to 9 come before the first to 7.
  std::vector<std::string> lines = {"open " + local};
  for (int port : {9, 7}) {
    for (int i = 0; i < 3; ++i)
      lines.push_back(fmt::format("send {}:{} {}", broadcast, port, mac_hex));
  }
  // Expecting the close here means that a socket has to be destroyed before the next one is
  // opened.
  lines.push_back("close");
  return lines;
}

// Joins the parts into one list, the shape of the recorder's log. A refused open is given as a
// part with a single line.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The report repeats the address as it was given, in upper case with colons, while the recorder
// logs the packet's bytes in lower-case hex. Hence two constants per address, and the two
// addresses differ only in their last byte.
constexpr char kMacA[] = "AA:BB:CC:DD:EE:01";
constexpr char kHexA[] = "aabbccddee01";
constexpr char kMacB[] = "AA:BB:CC:DD:EE:02";
constexpr char kHexB[] = "aabbccddee02";

// GoogleTest builds a new fixture for each test, so the log starts empty and the single /24
// network is back in place. Tests that need other networks replace the interface list before
// sending.
class WakeOnLanSendTest : public ::testing::Test {
 protected:
  WakeOnLanSendTest() {
    interfaces_.interfaces =
        std::vector<NetworkInterface>{Interface("eth0", kEthernet, {V4(192, 168, 1, 20, 24)})};
  }
  platform::FakeNetworkInterfaces interfaces_;
  RecordingSockets sockets_;
};

TEST_F(WakeOnLanSendTest, OneAddressOnOneNetwork) {
  auto report = sendMagicPackets({kMacA}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  // Two sockets, twelve sends: the directed broadcast goes first from the bound socket, then the
  // limited one from the unbound socket.
  EXPECT_EQ(sockets_.log, Concat({Bursts("192.168.1.20", "192.168.1.255", kHexA),
                                  Bursts("*", "255.255.255.255", kHexA)}));
  EXPECT_EQ(*report, std::string("Paquet de réveil envoyé à AA:BB:CC:DD:EE:01.\n"
                                 "Réseaux utilisés : 192.168.1.255, 255.255.255.255.\n") +
                         kAdvice);
}

TEST_F(WakeOnLanSendTest, TwoAddressesOnTwoNetworksInOrder) {
  interfaces_.interfaces =
      std::vector<NetworkInterface>{Interface("eth0", kEthernet, {V4(192, 168, 1, 20, 24)}),
                                    Interface("eth1", kEthernet, {V4(10, 0, 0, 5, 30)})};
  auto report = sendMagicPackets({kMacA, kMacB}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  // The hardware address is the outer loop and the target the inner one, so the three sockets are
  // opened again for the second address: six bursts, 36 sends.
  EXPECT_EQ(
      sockets_.log,
      Concat({Bursts("192.168.1.20", "192.168.1.255", kHexA), Bursts("10.0.0.5", "10.0.0.7", kHexA),
              Bursts("*", "255.255.255.255", kHexA), Bursts("192.168.1.20", "192.168.1.255", kHexB),
              Bursts("10.0.0.5", "10.0.0.7", kHexB), Bursts("*", "255.255.255.255", kHexB)}));
  EXPECT_EQ(*report, std::string("Paquet de réveil envoyé à AA:BB:CC:DD:EE:01.\n"
                                 "Paquet de réveil envoyé à AA:BB:CC:DD:EE:02.\n"
                                 "Réseaux utilisés : 192.168.1.255, 10.0.0.7, 255.255.255.255.\n") +
                         kAdvice);
}

TEST_F(WakeOnLanSendTest, OneAddressReachedAndOneNotStillSucceeds) {
  // Fails by the address inside the packet and not by destination, so every send for the first
  // address is lost while those for the second get through.
  sockets_.send_fails = [](const Ipv4Address&, uint16_t, const std::string& mac) {
    return mac == kHexA;
  };
  auto report = sendMagicPackets({kMacA, kMacB}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, std::string("Envoi impossible vers AA:BB:CC:DD:EE:01.\n"
                                 "Paquet de réveil envoyé à AA:BB:CC:DD:EE:02.\n"
                                 "Réseaux utilisés : 192.168.1.255, 255.255.255.255.\n") +
                         kAdvice);
}

TEST_F(WakeOnLanSendTest, OneSuccessfulSendIsEnough) {
  // Only the last send to the limited broadcast gets through.
  int sends = 0;
  // One address on one network makes 2 destinations x 2 ports x 3 sends = 12. The counter goes up
  // before the comparison, so sends 1 to 11 fail and the twelfth succeeds.
  sockets_.send_fails = [&sends](const Ipv4Address&, uint16_t, const std::string&) {
    return ++sends < 12;
  };
  auto report = sendMagicPackets({kMacA}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_THAT(*report, ::testing::StartsWith("Paquet de réveil envoyé à AA:BB:CC:DD:EE:01.\n"));
}

TEST_F(WakeOnLanSendTest, NothingSentAnywhereIsTheError) {
  // Two ways to send nothing, which must end in the same error: sockets that open but cannot send,
  // and sockets that never open.
  struct Case {
    const char* name;
    std::function<void(RecordingSockets&)> setup;
  };
  const Case cases[] = {
      {"every send fails",
       [](RecordingSockets& s) {
         s.send_fails = [](const Ipv4Address&, uint16_t, const std::string&) { return true; };
       }},
      {"no socket opens",
       [](RecordingSockets& s) {
         // The unbound socket has to be refused as well, or the limited broadcast would still go
         // out and the command would succeed.
         s.refused_locals = {"192.168.1.20", "*"};
       }},
  };
  for (const Case& c : cases) {
    // Replaces the fixture's recorder, so that the failures set up for one case do not carry over
    // to the next.
    RecordingSockets sockets;
    c.setup(sockets);
    auto report = sendMagicPackets({kMacA, kMacB}, interfaces_, sockets);
    ASSERT_FALSE(report) << c.name;
    // The identity of the error is checked apart from its text, so code that looks for
    // kNoWakePacketSent with base::Is keeps working.
    EXPECT_TRUE(base::Is(report.error(), kNoWakePacketSent)) << c.name;
    EXPECT_EQ(report.error().message(),
              "aucun paquet de réveil n'a pu être envoyé (réseau indisponible)");
  }
}

TEST_F(WakeOnLanSendTest, ATargetWhoseSocketCannotBeOpenedIsSkipped) {
  interfaces_.interfaces =
      std::vector<NetworkInterface>{Interface("eth0", kEthernet, {V4(192, 168, 1, 20, 24)}),
                                    Interface("eth1", kEthernet, {V4(10, 0, 0, 5, 30)})};
  sockets_.refused_locals = {"192.168.1.20"};
  auto report = sendMagicPackets({kMacA}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  // The refused socket leaves only its "open" line, and the other network and the limited
  // broadcast are then served as usual.
  EXPECT_EQ(sockets_.log, Concat({{"open 192.168.1.20"},
                                  Bursts("10.0.0.5", "10.0.0.7", kHexA),
                                  Bursts("*", "255.255.255.255", kHexA)}));
  // The networks line names the machine's networks, not only those that were reached.
  EXPECT_EQ(*report, std::string("Paquet de réveil envoyé à AA:BB:CC:DD:EE:01.\n"
                                 "Réseaux utilisés : 192.168.1.255, 10.0.0.7, 255.255.255.255.\n") +
                         kAdvice);
}

TEST_F(WakeOnLanSendTest, WithoutAnyNetworkTheLimitedBroadcastIsStillUsed) {
  // Neither interface gives a target: one is a loopback without the broadcast flag, the other has
  // only a link-local address. One unbound socket is all that remains.
  interfaces_.interfaces = std::vector<NetworkInterface>{
      Interface("lo", InterfaceFlags::kUp | InterfaceFlags::kLoopback, {V4(127, 0, 0, 1, 8)}),
      Interface("eth0", kEthernet, {V4(169, 254, 7, 7, 16)})};
  auto report = sendMagicPackets({kMacA}, interfaces_, sockets_);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(sockets_.log, Bursts("*", "255.255.255.255", kHexA));
  EXPECT_EQ(*report, std::string("Paquet de réveil envoyé à AA:BB:CC:DD:EE:01.\n"
                                 "Réseaux utilisés : 255.255.255.255.\n") +
                         kAdvice);
}

TEST_F(WakeOnLanSendTest, AnInvalidAddressEndsTheCommandAtOnce) {
  // The middle address has only five bytes. The error takes the place of the report, so the result
  // does not mention the address already served.
  auto report = sendMagicPackets({kMacA, "AA:BB:CC:DD:EE", kMacB}, interfaces_, sockets_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), R"(adresse matérielle invalide : "AA:BB:CC:DD:EE")");
  // The first address was already sent; nothing was sent for the ones after.
  EXPECT_EQ(sockets_.log, Concat({Bursts("192.168.1.20", "192.168.1.255", kHexA),
                                  Bursts("*", "255.255.255.255", kHexA)}));
}

// ---------------------------------------------------------------------------------------------
// The real thing, inside a network namespace of the test's own

constexpr char kRealMac[] = "02:00:5E:10:20:30";

// One UDP datagram seen on the capture interface.
struct Captured {
  std::string source;
  std::string destination;  // "address:port"
  uint16_t port = 0;
  // Kept as hex so that the payload fits in one space-separated field of the child's output.
  std::string payload_hex;
  // Bytes of UDP payload, without the IP and UDP headers.
  size_t size = 0;
};

#ifndef _WIN32
// The UDP datagram in an IPv4 packet, if it is one.
std::optional<Captured> ParseUdp(const uint8_t* data, size_t size) {
  // Twenty bytes is the shortest IPv4 header, and the high half of the first byte holds the IP
  // version.
  if (size < 20 || (data[0] >> 4) != 4) return std::nullopt;
  // The low half of the first byte counts 32-bit words: 0x45 gives 5 x 4 = 20 bytes, and options
  // make it longer.
  const size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
  // The 8 added bytes are the UDP header, which must be present in full before its fields are read
  // below.
  if (header < 20 || size < header + 8 || data[9] != 17 /* UDP */) return std::nullopt;
  const uint8_t* udp = data + header;
  // Big-endian, and it includes the UDP header: a magic packet gives 110, hence a payload of 102.
  const size_t udp_length = static_cast<size_t>(udp[4] << 8 | udp[5]);
  // A length field that is too small would make the subtraction below wrap around, and one that is
  // too large would read past the captured data.
  if (udp_length < 8 || header + udp_length > size) return std::nullopt;
  Captured out;
  out.source = FormatIpv4({data[12], data[13], data[14], data[15]});
  // Bytes 2 and 3 of the UDP header are the destination port; the source port, in bytes 0 and 1,
  // is not kept.
  out.port = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
  out.destination =
      fmt::format("{}:{}", FormatIpv4({data[16], data[17], data[18], data[19]}), out.port);
  out.size = udp_length - 8;
  out.payload_hex = Hex(std::span<const uint8_t>(udp + 8, out.size));
  return out;
}

// The next UDP datagram that arrived on the capture socket within `timeout_ms`.
std::optional<Captured> ReceiveOne(int capture, int timeout_ms) {
  // One deadline covers the whole loop, so packets that are skipped do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {capture, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so the time left is held at 0 once
    // the deadline has passed. With 0, poll still reports a packet that is already queued, which
    // is how the caller drains the socket.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
      return std::nullopt;
    uint8_t buffer[2048];
    struct sockaddr_ll from = {};
    socklen_t from_size = sizeof from;
    ssize_t n = ::recvfrom(capture, buffer, sizeof buffer, 0,
                           reinterpret_cast<struct sockaddr*>(&from), &from_size);
    if (n <= 0) return std::nullopt;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;  // v1's own traffic
    // Anything that is not a complete UDP datagram is dropped, and the loop goes on waiting for
    // the time that is left.
    if (auto udp = ParseUdp(buffer, static_cast<size_t>(n))) return udp;
  }
}

// The child's output has one fact per line, so a report of several lines must be folded into one.
// Backslashes are doubled too, or a backslash followed by n in the text would come back from
// Unescape as a newline.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Runs in the child, inside its own network namespace: a veth pair v0 (192.168.1.20/24, the
// default route) and v1 (the capture side), then the real command. Returns one line per fact:
// "report <text>" or "error <text>", then "packet <source> <destination> <size> <payload>".
std::string WakeThroughAVethPair() {
  const std::string ip = netns_for_tests::IpProgram();
  if (ip.empty()) throw std::runtime_error("programme ip introuvable");
  // The order matters: the pair must exist before it gets an address, and v0 must be up before a
  // route can use it. The default route lets the unbound socket reach 255.255.255.255. v1 gets no
  // IPv4 address, so it adds no target to the report.
  const std::vector<std::vector<std::string>> setup = {
      {ip, "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
      {ip, "addr", "add", "192.168.1.20/24", "dev", "v0"},
      {ip, "link", "set", "v0", "up"},
      {ip, "link", "set", "v1", "up"},
      {ip, "route", "add", "default", "dev", "v0"},
  };
  for (const auto& command : setup) {
    std::string problem = netns_for_tests::RunProgram(command);
    if (!problem.empty()) throw std::runtime_error(problem);
  }

  // With SOCK_DGRAM the kernel removes the link-layer header, so a received packet starts at its
  // IP header, as ParseUdp expects.
  const int capture = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (capture < 0) throw std::runtime_error(std::string("AF_PACKET: ") + std::strerror(errno));
  struct sockaddr_ll bind_to = {};
  bind_to.sll_family = AF_PACKET;
  bind_to.sll_protocol = htons(ETH_P_IP);
  // Ties the capture to v1, so that a datagram is seen where it arrives and not a second time
  // where it leaves v0.
  bind_to.sll_ifindex = static_cast<int>(::if_nametoindex("v1"));
  if (::bind(capture, reinterpret_cast<struct sockaddr*>(&bind_to), sizeof bind_to) != 0)
    throw std::runtime_error(std::string("bind v1: ") + std::strerror(errno));

  // A link that has just come up may drop what is sent before it is fully active: probe both
  // broadcast paths on another port until each probe is seen on v1.
  auto sockets = NewUdpSockets();
  const std::vector<uint8_t> probe = {'p', 'r', 'o', 'b', 'e'};
  bool directed_seen = false, limited_seen = false;
  // Both flags must be set, since the directed and the limited broadcast take different routes.
  // Opening and send errors are ignored here because the next of up to 100 attempts tries again.
  for (int attempt = 0; attempt < 100 && !(directed_seen && limited_seen); ++attempt) {
    if (auto bound = sockets->Open(Ipv4Address{192, 168, 1, 20}))
      (void)(*bound)->SendTo({192, 168, 1, 255}, 50000, probe);
    if (auto unbound = sockets->Open(std::nullopt))
      (void)(*unbound)->SendTo(kLimitedBroadcast, 50000, probe);
    // Reads until 100 ms pass without a datagram. The flags are only ever set, so a probe seen in
    // one attempt still counts in the next.
    while (auto seen = ReceiveOne(capture, 100)) {
      directed_seen |= seen->destination == "192.168.1.255:50000";
      limited_seen |= seen->destination == "255.255.255.255:50000";
    }
  }
  if (!directed_seen || !limited_seen)
    throw std::runtime_error("la paire veth ne transmet pas les sondes");
  // Empties the queue of late probes without waiting, so that the capture starts afresh for the
  // command.
  while (ReceiveOne(capture, 0)) {
  }

  std::ostringstream out;
  // This overload uses the system's sockets and the real interface list, so nothing is faked. The
  // temporary list lives until the end of the statement, which covers the whole call.
  auto report = sendMagicPackets({kRealMac}, *platform::NewLinuxNetworkInterfaces());
  if (report) {
    out << "report " << Escape(*report) << "\n";
  } else {
    out << "error " << Escape(report.error().message()) << "\n";
  }

  // Twelve datagrams are expected; a short last look catches any beyond them.
  std::vector<Captured> wake;
  // Bounds the wait, so missing datagrams lead to a short list and a failed comparison in the
  // parent instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (wake.size() < 12 && std::chrono::steady_clock::now() < deadline) {
    // The port filter keeps out unrelated traffic and stray probes to port 50000. The short
    // timeout lets the loop look at its deadline again.
    if (auto seen = ReceiveOne(capture, 100); seen && (seen->port == 9 || seen->port == 7))
      wake.push_back(*seen);
  }
  while (auto seen = ReceiveOne(capture, 200)) {
    if (seen->port == 9 || seen->port == 7) wake.push_back(*seen);
  }
  for (const Captured& c : wake)
    out << "packet " << c.source << " " << c.destination << " " << c.size << " " << c.payload_hex
        << "\n";
  ::close(capture);
  return out.str();
}

#else
// Never runs: Windows offers no network namespace (RunInNewNetworkNamespace says so).
std::string WakeThroughAVethPair() { return {}; }
#endif

// The reverse of Escape. Each pair is consumed whole, so a doubled backslash followed by n gives a
// backslash and an n, not a newline. A lone backslash at the end is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(WakeOnLanNetworkTest, SendsToTheDirectedAndLimitedBroadcastsOfARealInterface) {
  auto outcome =
      netns_for_tests::RunInNewNetworkNamespace(WakeThroughAVethPair, std::chrono::seconds(60));
  if (outcome.kind == netns_for_tests::Outcome::Kind::kNotPermitted)
    GTEST_SKIP() << "pas d'espace réseau propre au test : " << outcome.problem;
  ASSERT_EQ(outcome.kind, netns_for_tests::Outcome::Kind::kRan) << outcome.problem;

  // Built by the same function that the command uses: the layout is proved by the packet tests,
  // and here only what arrives on the wire is in question.
  auto expected_packet = magicPacket(kRealMac);
  ASSERT_TRUE(expected_packet);
  const std::string expected_hex = Hex(*expected_packet);

  std::string report, error;
  std::vector<std::string> destinations;
  std::istringstream lines(outcome.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    // A report contains spaces, so it is taken as the rest of the line after the kind and one
    // space, not field by field.
    if (kind == "report" || kind == "error") {
      (kind == "report" ? report : error) = Unescape(line.substr(kind.size() + 1));
    } else if (kind == "packet") {
      std::string source, destination, payload;
      size_t size = 0;
      fields >> source >> destination >> size >> payload;
      destinations.push_back(destination);
      // Holds for the unbound socket too: the system picks v0's address as the source, since the
      // default route goes through v0.
      EXPECT_EQ(source, "192.168.1.20") << destination;
      EXPECT_EQ(size, kMagicPacketSize) << destination;
      EXPECT_EQ(payload, expected_hex) << destination;
    }
  }

  // Compared with an empty string, so that a command that failed in the child shows its message
  // here.
  EXPECT_EQ(error, "");
  EXPECT_EQ(report, std::string("Paquet de réveil envoyé à 02:00:5E:10:20:30.\n"
                                "Réseaux utilisés : 192.168.1.255, 255.255.255.255.\n") +
                        kAdvice);
  std::vector<std::string> in_order;
  for (const char* destination :
       {"192.168.1.255:9", "192.168.1.255:7", "255.255.255.255:9", "255.255.255.255:7"})
    in_order.insert(in_order.end(), 3, destination);
  // The whole sequence is compared, so a datagram that is missing, extra or out of order fails the
  // test.
  EXPECT_EQ(destinations, in_order);
}

}  // namespace
}  // namespace vls::core
