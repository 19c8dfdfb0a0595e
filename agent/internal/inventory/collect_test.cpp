/*
 * Checks the inventory code against in-memory fakes of the registry, system information, volumes,
 * network, firmware, sessions, Security Center and services. DescribePc fills the fakes with one
 * PC whose data mixes entries to report with entries to leave out, and the first test compares the
 * whole collected message with a text-format message. The later tests take one section or helper
 * at a time and go through its limits and failures, mostly with tables of cases. Times are
 * relative to the fake clock, which stands at 2024-03-14 12:00:30, so expected values can be
 * written as constants.
 */
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "agent/internal/inventory/fixtures_for_tests.hpp"
#include "agent/internal/inventory/inventory.hpp"
#include "agent/internal/inventory/sections.hpp"
#include "agent/internal/inventory/uninstall.hpp"

namespace vls::inventory {
namespace {

using platform::Value;

constexpr std::string_view kPackages =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";
constexpr std::string_view kRebootRequired =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired";
constexpr std::string_view kRebootPendingKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending";

base::Time At(int64_t year, int month, int day, int hour, int minute, int second) {
  return base::Time::FromCivil(
      {.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second});
}

// Writes one servicing package as the reader expects it: the install time is a 64-bit FILETIME
// split over two DWORDs, so both halves must be present for the time to be rebuilt. The cast to
// uint32_t keeps the low half.
void Package(platform::Registry& registry, std::string_view name, uint32_t state, base::Time t) {
  std::string path = std::string(kPackages) + "\\" + std::string(name);
  uint64_t filetime = FileTimeOf(t);
  SetRegistryValue(registry, path, "CurrentState", Value::Dword(state));
  SetRegistryValue(registry, path, "InstallTimeHigh", Value::Dword(uint32_t(filetime >> 32)));
  SetRegistryValue(registry, path, "InstallTimeLow", Value::Dword(uint32_t(filetime)));
}

// The address family is not stated anywhere: it follows from the number of bytes, 4 for IPv4 and
// 16 for IPv6.
platform::InterfaceAddress Ip(std::vector<uint8_t> ip, int prefix) {
  return {.kind = platform::InterfaceAddress::Kind::kIpNetwork,
          .ip = std::move(ip),
          .prefix_length = prefix};
}

// Each group is written high byte first, the network order: 0x2001 becomes 0x20, 0x01. Nothing is
// padded, so a full address needs eight groups.
std::vector<uint8_t> V6(std::initializer_list<uint16_t> groups) {
  std::vector<uint8_t> ip;
  for (uint16_t g : groups) {
    ip.push_back(uint8_t(g >> 8));
    ip.push_back(uint8_t(g));
  }
  return ip;
}

// One PC, described by every source.
void DescribePc(FakeSources& pc) {
  platform::Registry& r = *pc.registry;
  // The surrounding spaces here and in the processor name are deliberate input: the expected
  // message has both texts trimmed.
  SetRegistryValue(r, kBiosKey, "SystemManufacturer", Value::String(" Contoso Ltd. "));
  SetRegistryValue(r, kBiosKey, "SystemProductName", Value::ExpandString("Laptop 14"));
  SetRegistryValue(r, kBiosKey, "BIOSVersion", Value::String("F.17"));
  SetRegistryValue(r, kProcessorKey, "ProcessorNameString",
                   Value::String("  Intel(R) Core(TM) i7-1185G7 @ 3.00GHz  "));
  // The product name says 10 while the build is 22631; from build 22000 on the name is expected to
  // be reported as Windows 11.
  SetRegistryValue(r, kCurrentVersionKey, "ProductName", Value::String("Windows 10 Pro"));
  SetRegistryValue(r, kCurrentVersionKey, "EditionID", Value::String("Professional"));
  SetRegistryValue(r, kCurrentVersionKey, "DisplayVersion", Value::String("23H2"));
  SetRegistryValue(r, kCurrentVersionKey, "CurrentBuild", Value::String("22631"));
  SetRegistryValue(r, kCurrentVersionKey, "UBR", Value::Dword(2861));
  Package(r, "Package_for_RollupFix~31bf3856ad364e35~amd64~~22621.2428.1.10", 112,
          At(2023, 10, 10, 8, 15, 42));
  Package(r, "Package_for_RollupFix~31bf3856ad364e35~amd64~~22631.2861.1.7", 112,
          At(2023, 12, 12, 19, 3, 7));
  // Newer than the December rollup, but its state is 5 and not 112, so it must not be taken for
  // the last update.
  Package(r, "Package_for_RollupFix~31bf3856ad364e35~amd64~~22631.3000.1.1", 5,  // staged
          At(2024, 1, 9, 10, 0, 0));
  // The newest package in state 112, yet not a rollup by its name, so the December rollup
  // 22631.2861 still has to win.
  Package(r, "Package_for_KB5032007~31bf3856ad364e35~amd64~~22621.2715.1.0", 112,
          At(2024, 1, 10, 10, 0, 0));
  // The value itself does not matter: writing it creates the key, and the key's existence marks
  // the reboot as pending.
  SetRegistryValue(r, kRebootRequired, "Reason", Value::Dword(1));
  std::string seven_zip = std::string(kUninstallKey64) + "\\7-Zip";
  SetRegistryValue(r, seven_zip, "DisplayName", Value::String("7-Zip 23.01 (x64)"));
  SetRegistryValue(r, seven_zip, "DisplayVersion", Value::String("23.01"));
  SetRegistryValue(r, seven_zip, "Publisher", Value::String("Igor Pavlov"));
  SetRegistryValue(r, seven_zip, "QuietUninstallString",
                   Value::String("\"C:\\Program Files\\7-Zip\\Uninstall.exe\" /S"));
  // The size is in units of 1024 bytes: 5790 * 1024 = 5928960, the size_bytes expected below.
  SetRegistryValue(r, seven_zip, "EstimatedSize", Value::Dword(5790));
  // An entry with neither version, publisher nor uninstall command: it is still listed, with those
  // fields unset.
  std::string agent = std::string(kUninstallKey64) + "\\VelistoAgent";
  SetRegistryValue(r, agent, "DisplayName", Value::String("VELISTO Agent"));
  SetRegistryValue(r, agent, "InstallDate", Value::String("20240301"));

  pc.system_info->computer_name = std::string("PC-COMPTA-01");
  pc.system_info->dns_domain = std::string("corp.example");
  pc.system_info->memory =
      platform::MemoryStatus{.total_physical = 17179869184, .available_physical = 4294967296};
  // 3 h 0 min 45 s in milliseconds; taken from 12:00:30 this gives the boot time, which the
  // inventory then cuts to 08:59:00.
  pc.system_info->tick_count = (3 * 3600 + 45) * 1000;  // up since 08:59:45
  pc.system_info->logical_processors = 8;

  using platform::DriveType;
  // Only C: and F: are expected. D: and Z: are not fixed drives, and E: is fixed but its space
  // cannot be read. F: lacks only the file system name, which costs it that field and not its
  // place in the list.
  pc.volumes->drives = {
      {"C:\\", DriveType::kFixed, platform::DiskSpace{1, 512110190592, 101092589568}, "NTFS"},
      {"D:\\", DriveType::kCdRom, platform::DiskSpace{0, 700000000, 0}, "CDFS"},
      {"E:\\", DriveType::kFixed, std::nullopt, "NTFS"},
      {"F:\\", DriveType::kFixed, platform::DiskSpace{1, 64000000000, 32000000000}, std::nullopt},
      {"Z:\\", DriveType::kRemote, platform::DiskSpace{1, 2, 3}, "NTFS"},
  };

  using platform::InterfaceFlags;
  std::vector<platform::NetworkInterface> nics(7);
  nics[0] = {.index = 4,
             .name = "Ethernet",
             .flags = InterfaceFlags::kUp,
             .hardware_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};
  nics[0].addresses = std::vector<platform::InterfaceAddress>{
      Ip({192, 168, 1, 20}, 24),
      Ip(V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 64),
      Ip(V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x20}), 64),
      Ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5}, 104),
      {.kind = platform::InterfaceAddress::Kind::kOther, .ip = {1, 2, 3, 4}}};
  nics[1] = {.index = 7,
             .name = "Wi-Fi",
             .flags = InterfaceFlags::kUp,
             .hardware_address = {1, 2, 3, 4, 5, 6}};
  // A link-local address is the only one here, so the interface has nothing to report and is left
  // out although it is up and has a hardware address.
  nics[1].addresses = std::vector<platform::InterfaceAddress>{Ip({169, 254, 3, 4}, 16)};
  nics[2] = {
      .index = 1, .name = "Loopback", .flags = InterfaceFlags::kUp | InterfaceFlags::kLoopback};
  nics[2].addresses = std::vector<platform::InterfaceAddress>{Ip({127, 0, 0, 1}, 8)};
  // Flags of 0 mean the interface is not up: its ordinary address must not bring it into the
  // result.
  nics[3] = {.index = 9, .name = "vEthernet", .flags = 0};
  nics[3].addresses = std::vector<platform::InterfaceAddress>{Ip({172, 17, 0, 1}, 16)};
  nics[4] = {.index = 10, .name = "Broken", .flags = InterfaceFlags::kUp};
  // Failing to read the addresses of one interface drops that interface and must not lose the
  // others.
  nics[4].addresses = base::Fail(platform::ErrAccessDenied);
  nics[5] = {.index = 11, .name = "Ap", .flags = InterfaceFlags::kUp};
  nics[5].addresses = std::vector<platform::InterfaceAddress>{Ip({10, 1, 2, 3}, 8)};
  nics[6] = {.index = 12, .name = "Tunnel", .flags = InterfaceFlags::kUp};
  nics[6].addresses =
      std::vector<platform::InterfaceAddress>{Ip(V6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), 64)};
  pc.network->interfaces = nics;

  pc.firmware->rsmb = RawTable(RealDmiStructures());
  // The console session is 2, so the user comes from the second entry and not from the first in
  // the list.
  pc.SetSessionTable(R"({"console_session": 2, "sessions": [
      {"id": 0, "user": "", "domain": "", "state": "disconnected"},
      {"id": 2, "user": "marie", "domain": "CORP", "state": "active"}]})");
  // The names carry control characters and outer spaces that must be removed. State 0 is expected
  // as ON and 3 as EXPIRED; the entry with no state keeps its name and leaves the state unset.
  pc.SetSecurityCenter(R"({"antivirus": [
      {"name": " Contoso\u0007 Antivirus\u0085 ", "state": 0, "signature_status": 1},
      {"name": "Old AV", "state": 3, "signature_status": 0},
      {"name": "Mystery"}]})");
  // Defender runs as well, but it must not be added to the antivirus list, because the Security
  // Center already names products.
  pc.services->states["WinDefend"] = platform::ServiceState::kRunning;
}

// Fills in the first occurrence only. A missing placeholder is recorded as a test failure and the
// text comes back unchanged, so a typing error in the expected text shows up by name.
std::string Replace(std::string text, std::string_view placeholder, int64_t value) {
  size_t at = text.find(placeholder);
  EXPECT_NE(at, std::string::npos) << placeholder;
  if (at != std::string::npos) text.replace(at, placeholder.size(), std::to_string(value));
  return text;
}

// Returns an empty string for equal messages, so a failed EXPECT_EQ prints the differing fields.
// The report string has to be attached before Compare, which writes to it. Repeated fields are
// compared in order, so the order of interfaces, disks and software is tested too.
std::string Diff(const google::protobuf::Message& got, const google::protobuf::Message& want) {
  std::string report;
  google::protobuf::util::MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&report);
  return differencer.Compare(got, want) ? std::string() : report;
}

TEST(CollectTest, FullInventoryFromFixtures) {
  FakeSources pc;
  DescribePc(pc);
  agentv1::WindowsUpdates windows_updates;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"(checked_at { seconds: 1710400000 } pending { title: "KB5034765" kb: "5034765" })",
      &windows_updates));
  agentv1::SoftwareUpdates software_updates;
  software_updates.set_error("winget introuvable");

  agentv1::Inventory got =
      Collect(pc.sources(), true, "127.0.0.1:443", &windows_updates, &software_updates);

  // The fake registry stamps the key when it is written, so the expected time cannot be a
  // constant: it is read back from the key and truncated to the minute like the collected one.
  auto reboot_key = pc.registry->OpenKey(platform::RootKey::kLocalMachine, kRebootRequired,
                                         platform::KeyAccess::kQueryValue);
  ASSERT_TRUE(reboot_key);
  base::Time since =
      TruncateToMinute(base::Time::FromSystem((*reboot_key)->Stat()->last_write_time));

  agentv1::Inventory want;
  // Interfaces are expected as Ap, Ethernet, Tunnel: the order of their names, not the order or
  // the index in which the fake lists them. Fields missing from this text must be unset in the
  // result as well.
  std::string text = R"text(
    system {
      hostname: "PC-COMPTA-01"
      domain: "corp.example"
      manufacturer: "Contoso Ltd."
      model: "Laptop 14"
      serial_number: "VLS0000001"
      bios_version: "F.17"
    }
    os {
      name: "Windows 11 Pro"
      edition: "Professional"
      version: "23H2"
      build: "22631.2861"
      arch: "amd64"
      last_boot_at { seconds: $BOOT }
    }
    cpu { model: "Intel(R) Core(TM) i7-1185G7 @ 3.00GHz" logical_processors: 8 }
    memory_total_bytes: 17179869184
    disks {
      mount_point: "C:\\"
      file_system: "NTFS"
      size_bytes: 512110190592
      free_bytes: 101092589568
    }
    disks { mount_point: "F:\\" size_bytes: 64000000000 free_bytes: 32000000000 }
    network_interfaces { name: "Ap" ipv4: "10.1.2.3" }
    network_interfaces {
      name: "Ethernet"
      mac_address: "00:1a:2b:3c:4d:5e"
      ipv4: "192.168.1.20"
      ipv4: "10.0.0.5"
      ipv6: "2001:db8::20"
    }
    network_interfaces { name: "Tunnel" ipv6: "2001:db8:0:1::1" }
    primary_ip: "127.0.0.1"
    logged_on_user: "CORP\\marie"
    security {
      antivirus_known: true
      antivirus {
        name: "Contoso Antivirus"
        state: ANTIVIRUS_STATE_ON
        signatures_up_to_date: true
      }
      antivirus { name: "Old AV" state: ANTIVIRUS_STATE_EXPIRED }
      antivirus { name: "Mystery" }
      last_os_update_at { seconds: $UPDATE }
      last_os_update_build: "22631.2861"
      reboot_pending: true
      reboot_pending_since { seconds: $SINCE }
    }
    software {
      name: "7-Zip 23.01 (x64)"
      version: "23.01"
      publisher: "Igor Pavlov"
      key: "64:7-Zip"
      uninstall: "quiet"
      size_bytes: 5928960
    }
    software { name: "VELISTO Agent" install_date: "20240301" key: "64:VelistoAgent" }
    windows_updates {
      checked_at { seconds: 1710400000 }
      pending { title: "KB5034765" kb: "5034765" }
    }
    software_updates { error: "winget introuvable" }
  )text";
  // Both constants are the fixture's times with the seconds removed: 08:59:45 becomes 08:59:00,
  // and the rollup's 19:03:07 becomes 19:03:00.
  text = Replace(text, "$BOOT", At(2024, 3, 14, 8, 59, 0).Unix());
  text = Replace(text, "$UPDATE", At(2023, 12, 12, 19, 3, 0).Unix());
  text = Replace(text, "$SINCE", since.Unix());
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &want));
  EXPECT_EQ(Diff(got, want), "");
}

TEST(CollectTest, NothingReadableLeavesEveryFieldEmpty) {
  // With no clock and null handles the section builders must still return. The four empty sections
  // are present because Collect creates them in any case, and presence counts in the comparison;
  // arch does not depend on a source.
  Sources none{.clock = nullptr};
  agentv1::Inventory got = Collect(none, true, "", nullptr, nullptr);
  agentv1::Inventory want;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(R"pb(system {}
                                                                 os { arch: "amd64" }
                                                                 cpu {}
                                                                 security {})pb",
                                                            &want));
  EXPECT_EQ(Diff(got, want), "");

  FakeSources empty;  // every facility there, none knowing anything
  // Three bytes are too short for a firmware table, so no serial number may come out of them.
  empty.firmware->rsmb = {1, 2, 3};
  // The gateway text is not empty, so PrimaryIP is really called here, and its failure must leave
  // primary_ip empty.
  got = Collect(empty.sources(), true, "not an address", nullptr, nullptr);
  // `want` is reused from the first half. The host name and the single processor are what the
  // fakes answer without any setup.
  want.mutable_system()->set_hostname("PC-TEST");
  want.mutable_cpu()->set_logical_processors(1);
  EXPECT_EQ(Diff(got, want), "");
  EXPECT_FALSE(got.has_windows_updates());
  EXPECT_FALSE(got.has_software_updates());
}

// The fixture does have a console user, so an empty logged_on_user shows that the flag was obeyed
// and not that there was nobody to find. The serial number, read from the firmware table, is
// unaffected.
TEST(CollectTest, WithoutUserOrAddressThoseFieldsStayEmpty) {
  FakeSources pc;
  DescribePc(pc);
  agentv1::Inventory got = Collect(pc.sources(), false, "", nullptr, nullptr);
  EXPECT_EQ(got.logged_on_user(), "");
  EXPECT_EQ(got.primary_ip(), "");
  EXPECT_EQ(got.system().serial_number(), kRealSerial);
}

TEST(OSDetailsTest, NameAndBuild) {
  struct Case {
    std::optional<Value> product, build, ubr;
    std::string want_name, want_build;
  };
  // The first two rows sit on either side of the limit: 22000 turns the name into Windows 11,
  // 21999 does not. Only the first "Windows 10" is replaced, and a build with outer spaces is
  // trimmed before use. "22631a" is not a number, so it is reported as it stands and renames
  // nothing. A build stored as a DWORD counts as absent, and then the UBR is not shown on its own.
  // The UBR may be a DWORD or a QWORD.
  const Case cases[] = {
      {Value::String("Windows 10 Pro"), Value::String("22000"), Value::Dword(1), "Windows 11 Pro",
       "22000.1"},
      {Value::String("Windows 10 Pro"), Value::String("21999"), Value::Qword(3693),
       "Windows 10 Pro", "21999.3693"},
      {Value::String("Windows 10 Windows 10"), Value::String(" 22631 "), std::nullopt,
       "Windows 11 Windows 10", "22631"},
      {Value::String("Windows 10 Pro"), Value::String("22631a"), Value::String("2861"),
       "Windows 10 Pro", "22631a"},
      {Value::String("Windows 10 Pro"), Value::Dword(22631), Value::Dword(2861), "Windows 10 Pro",
       ""},
      {Value::String("Windows Server 2022"), Value::String("20348"), Value::Dword(2227),
       "Windows Server 2022", "20348.2227"},
      {std::nullopt, std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    FakeSources pc;
    SetRegistryValue(*pc.registry, kCurrentVersionKey, "DisplayVersion", Value::String("23H2"));
    // Only the values a row gives are written, so nullopt tests a missing registry value and not
    // an empty one.
    if (c.product) SetRegistryValue(*pc.registry, kCurrentVersionKey, "ProductName", *c.product);
    if (c.build) SetRegistryValue(*pc.registry, kCurrentVersionKey, "CurrentBuild", *c.build);
    if (c.ubr) SetRegistryValue(*pc.registry, kCurrentVersionKey, "UBR", *c.ubr);
    OSDescription os = OSDetails(pc.sources());
    EXPECT_EQ(os.name, c.want_name) << c.want_name;
    EXPECT_EQ(os.build, c.want_build) << c.want_name;
    EXPECT_EQ(os.version, "23H2");
  }
}

TEST(OsSectionTest, LastBootIsTruncatedToTheMinuteAndAbsentWithoutTicks) {
  FakeSources pc;
  // Zero ticks stands for an unknown uptime: no boot time is better than one equal to the present.
  pc.system_info->tick_count = 0;
  EXPECT_FALSE(OsSection(pc.sources()).has_last_boot_at());
  // The result is 11:59:59.999, and the expected 11:59:00 shows that seconds are cut off and not
  // rounded, which would give 12:00.
  pc.system_info->tick_count = 30 * 1000 + 1;  // 12:00:30 less 30.001 s
  agentv1::OsInventory os = OsSection(pc.sources());
  ASSERT_TRUE(os.has_last_boot_at());
  EXPECT_EQ(os.last_boot_at().seconds(), At(2024, 3, 14, 11, 59, 0).Unix());
  EXPECT_EQ(os.last_boot_at().nanos(), 0);
}

TEST(ConsoleUserTest, Cases) {
  struct Case {
    std::optional<std::string> table;
    std::string want;
  };
  // A name needs a console session, an entry with that id and a user in it. The domain is
  // optional, and without it no backslash is written, but a domain without a user gives nothing.
  // The id 4294967295 is refused even though the table lists a session under it.
  const Case cases[] = {
      {std::nullopt, ""},
      {R"({"sessions": [{"id": 1, "user": "marie", "domain": "CORP"}]})", ""},
      {R"({"console_session": 1, "sessions": [{"id": 1, "user": "marie", "domain": "CORP"}]})",
       "CORP\\marie"},
      {R"({"console_session": 1, "sessions": [{"id": 1, "user": "marie", "domain": ""}]})",
       "marie"},
      {R"({"console_session": 1, "sessions": [{"id": 1, "user": "", "domain": "CORP"}]})", ""},
      {R"({"console_session": 3, "sessions": [{"id": 1, "user": "marie", "domain": "CORP"}]})", ""},
      {R"({"console_session": 4294967295, "sessions": [{"id": 4294967295, "user": "x"}]})", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    FakeSources pc;
    if (c.table) pc.SetSessionTable(*c.table);
    EXPECT_EQ(ConsoleUser(pc.sources().sessions.get()), c.want) << c.table.value_or("(none)");
  }
  // A null handle is accepted and gives the same answer as an unreadable table.
  EXPECT_EQ(ConsoleUser(nullptr), "");
}

TEST(SecurityStateTest, AntivirusSourcesAndFallback) {
  const std::string one_product =
      R"({"antivirus": [{"name": "Contoso AV", "state": 1, "signature_status": 0}]})";
  const std::string defender_policy =
      "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection";
  const std::string defender_settings =
      "SOFTWARE\\Microsoft\\Windows Defender\\Real-Time Protection";
  struct Case {
    const char* name;
    std::optional<std::string> center;  // none: no Security Center
    platform::ProductType type;
    bool defender_running;
    std::optional<std::string> disabled_by;  // the key whose DisableRealtimeMonitoring is 1
    std::optional<base::Duration> signature_age;
    std::string want;  // text form of the antivirus fields
  };
  using platform::ProductType;
  // Listed products are used on both product types. An empty list differs: on a workstation it is
  // an answer, known with no antivirus, even with Defender running, while on a server without
  // Defender it leaves the state unknown. Without a Security Center the result rests on Defender,
  // whose signatures count as current below 7 days: one second less passes, exactly 7 days does
  // not. A time in the future counts as current, a missing one does not. With real-time protection
  // off nothing is reported.
  const Case cases[] = {
      {"workstation, products listed",
       one_product,
       ProductType::kWorkstation,
       true,
       {},
       {},
       R"(antivirus_known: true antivirus { name: "Contoso AV" state: ANTIVIRUS_STATE_OFF })"},
      {"workstation, empty list",
       R"({"antivirus": []})",
       ProductType::kWorkstation,
       true,
       {},
       {},
       "antivirus_known: true"},
      {"server, products listed",
       one_product,
       ProductType::kServer,
       false,
       {},
       {},
       R"(antivirus_known: true antivirus { name: "Contoso AV" state: ANTIVIRUS_STATE_OFF })"},
      {"server, empty list, no Defender",
       R"({"antivirus": []})",
       ProductType::kServer,
       false,
       {},
       {},
       ""},
      {"no Security Center, no Defender", {}, ProductType::kServer, false, {}, {}, ""},
      {"no Security Center, Defender fresh",
       {},
       ProductType::kServer,
       true,
       {},
       std::chrono::hours(24 * 7) - std::chrono::seconds(1),
       R"(antivirus_known: true antivirus { name: "Microsoft Defender Antivirus"
          state: ANTIVIRUS_STATE_ON signatures_up_to_date: true })"},
      {"no Security Center, Defender signatures 7 days old",
       {},
       ProductType::kServer,
       true,
       {},
       std::chrono::hours(24 * 7),
       R"(antivirus_known: true antivirus { name: "Microsoft Defender Antivirus"
          state: ANTIVIRUS_STATE_ON })"},
      {"no Security Center, Defender signatures from the future",
       {},
       ProductType::kWorkstation,
       true,
       {},
       -std::chrono::hours(48),
       R"(antivirus_known: true antivirus { name: "Microsoft Defender Antivirus"
          state: ANTIVIRUS_STATE_ON signatures_up_to_date: true })"},
      {"no Security Center, Defender without signature time",
       {},
       ProductType::kServer,
       true,
       {},
       {},
       R"(antivirus_known: true antivirus { name: "Microsoft Defender Antivirus"
          state: ANTIVIRUS_STATE_ON })"},
      {"Defender real-time protection off by policy",
       {},
       ProductType::kServer,
       true,
       defender_policy,
       std::chrono::hours(1),
       ""},
      {"Defender real-time protection off in its settings",
       {},
       ProductType::kServer,
       true,
       defender_settings,
       std::chrono::hours(1),
       ""},
      {"broken Security Center file", "[", ProductType::kWorkstation, false, {}, {}, ""},
  };
  for (const Case& c : cases) {
    FakeSources pc;
    if (c.center) pc.SetSecurityCenter(*c.center);
    pc.system_info->product_type = c.type;
    if (c.defender_running) pc.services->states["WinDefend"] = platform::ServiceState::kRunning;
    // The policy value is present as 0 in each case, so the test also shows that 0 does not switch
    // protection off. In the settings case it stays 0 and the result is still off: a 1 in either
    // key is enough.
    SetRegistryValue(*pc.registry, defender_policy, "DisableRealtimeMonitoring", Value::Dword(0));
    if (c.disabled_by) {
      SetRegistryValue(*pc.registry, *c.disabled_by, "DisableRealtimeMonitoring", Value::Dword(1));
    }
    // The age is subtracted from the fake clock, so the case with -48 hours stores a time two days
    // ahead. The registry holds the FILETIME as eight little-endian bytes.
    if (c.signature_age) {
      SetRegistryValue(
          *pc.registry, "SOFTWARE\\Microsoft\\Windows Defender\\Signature Updates",
          "AVSignatureApplied",
          Value::Binary(LittleEndian8(FileTimeOf(pc.clock.Now().Add(-*c.signature_age)))));
    }
    agentv1::SecurityStatus want;
    // An empty text parses to an empty message, which is how the table says that antivirus_known
    // must stay unset.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.want, &want)) << c.name;
    EXPECT_EQ(Diff(SecurityState(pc.sources()), want), "") << c.name;
  }
}

TEST(SecurityStateTest, DefenderNeedsItsServiceRunningAndAnEightByteTime) {
  FakeSources pc;
  pc.system_info->product_type = platform::ProductType::kServer;
  // A service that is stopping is not a running one, so Defender must not be reported.
  pc.services->states["WinDefend"] = platform::ServiceState::kStopPending;
  EXPECT_FALSE(SecurityState(pc.sources()).antivirus_known());
  pc.services->states["WinDefend"] = platform::ServiceState::kRunning;
  // The first eight bytes alone would decode to the present and count as fresh. With a ninth the
  // value must be refused as a whole: Defender stays listed, but its signatures are not called up
  // to date.
  std::vector<uint8_t> nine = LittleEndian8(FileTimeOf(pc.clock.Now()));
  nine.push_back(0);
  SetRegistryValue(*pc.registry, "SOFTWARE\\Microsoft\\Windows Defender\\Signature Updates",
                   "AVSignatureApplied", Value::Binary(nine));
  agentv1::SecurityStatus security = SecurityState(pc.sources());
  ASSERT_EQ(security.antivirus_size(), 1);
  EXPECT_FALSE(security.antivirus(0).signatures_up_to_date());
}

TEST(SecurityCenterTest, NamesAreCleanedAndAtMostEightProductsRead) {
  std::string products = R"({"antivirus": [)";
  // Ten products are offered with their index as state, so entries 3 and 4 below also test the
  // upper end of the known states.
  for (int i = 0; i < 10; ++i) {
    products += fmt::format(R"({}{{"name": "AV {}", "state": {}}})", i ? "," : "", i, i);
  }
  products += "]}";
  FakeSources pc;
  pc.SetSecurityCenter(products);
  agentv1::SecurityStatus security = SecurityState(pc.sources());
  ASSERT_EQ(security.antivirus_size(), 8);
  EXPECT_EQ(security.antivirus(3).state(), agentv1::ANTIVIRUS_STATE_EXPIRED);
  EXPECT_EQ(security.antivirus(4).state(), agentv1::ANTIVIRUS_STATE_UNSPECIFIED);

  // Control characters inside the name are dropped without a space in their place; U+0085 and
  // U+007F count as such, like the tab.
  EXPECT_EQ(CleanName("  A\tB\u0085C\u007F  "), "ABC");
  EXPECT_EQ(CleanName(" \x01 X"), " X");  // trimmed first, then cleaned
  // The limit is 100 characters, not bytes: 99 letters and one "é" are kept, which makes 101
  // bytes, and the cut never falls inside a UTF-8 sequence.
  std::string long_name(99, 'a');
  long_name += "éèà";
  EXPECT_EQ(CleanName(long_name), std::string(99, 'a') + "é");
}

TEST(CumulativeUpdateTest, TheLatestInstalledRollupWins) {
  FakeSources pc;
  platform::Registry& r = *pc.registry;
  base::Time now = pc.clock.Now();
  // With no package registered there is no result at all, which differs from a result with an
  // empty build.
  EXPECT_FALSE(LastCumulativeUpdate(&r, now));
  Package(r, "Package_for_RollupFix~31bf3856ad364e35~amd64~~19041.3803.1.8", 112,
          At(2023, 12, 12, 19, 3, 59));
  Package(r, "Package_for_RollupFix~old~14393.0.1.1", 112, At(2014, 12, 31, 23, 59, 59));
  // 25 hours ahead of the clock is too far and the package is ignored; the one 23 hours ahead,
  // added further down, is accepted. Some clock difference is thus tolerated, while a wildly wrong
  // date cannot hide the real updates.
  Package(r, "Package_for_RollupFix~future~99999.1.1.1", 112, now.Add(std::chrono::hours(25)));
  // Newer than the winner, but its name is in lower case: the package prefix is matched with its
  // exact case.
  Package(r, "package_for_rollupfix~case~22000.1.1.1", 112, At(2024, 1, 1, 0, 0, 0));
  // Installed in the same minute, after the best so far: it wins, and has no build.
  Package(r, "Package_for_RollupFix~x~1234567.1", 112, At(2023, 12, 12, 19, 3, 30));
  std::string partial = std::string(kPackages) + "\\Package_for_RollupFix~partial~22621.1.1.1";
  // InstallTimeLow is missing. The high half alone would be a date in late January 2024, later
  // than the expected winner, so reading the missing half as 0 would change the result.
  SetRegistryValue(r, partial, "CurrentState", Value::Dword(112));
  SetRegistryValue(r, partial, "InstallTimeHigh", Value::Dword(0x01DA5000));
  auto update = LastCumulativeUpdate(&r, now);
  ASSERT_TRUE(update);
  // 19:03:59 and 19:03:30 both become 19:03:00. Times are compared after truncation, which is why
  // the second package can win although it was installed 29 seconds earlier.
  EXPECT_EQ(update->installed_at, At(2023, 12, 12, 19, 3, 0));
  EXPECT_EQ(update->build, "");

  Package(r, "Package_for_RollupFix~soon~22631.3155.1.6", 112, now.Add(std::chrono::hours(23)));
  update = LastCumulativeUpdate(&r, now);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->build, "22631.3155");
}

TEST(CumulativeUpdateTest, RollupBuild) {
  // The build is the first two numbers after the last "~"; what follows them is dropped and may be
  // missing. Each number must have one to six digits: 123456 is accepted, 1234567 is not. A
  // missing, empty or non-numeric part gives an empty build and never half of one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Package_for_RollupFix~31bf3856ad364e35~amd64~~22621.2428.1.10", "22621.2428"},
      {"Package_for_RollupFix~31bf3856ad364e35~amd64~~19045.3803", "19045.3803"},
      {"Package_for_RollupFix~a~123456.123456.1", "123456.123456"},
      {"Package_for_RollupFix~a~1234567.1.1", ""},
      {"Package_for_RollupFix~a~22621", ""},
      {"Package_for_RollupFix~a~22621..1", ""},
      {"Package_for_RollupFix~a~2262x.1.1", ""},
      {"Package_for_RollupFix~a~", ""},
  };
  for (const auto& [name, build] : cases) EXPECT_EQ(RollupBuild(name), build) << name;
}

TEST(RebootPendingTest, EitherKeyMakesItPendingSinceTheEarliestWrite) {
  FakeSources pc;
  EXPECT_FALSE(RebootPending(pc.registry.get()).pending);
  // Writing an empty default value is enough to create the key, and its last write time becomes
  // the start of the pending state.
  SetRegistryValue(*pc.registry, kRebootPendingKey, "", Value::String(""));
  RebootState state = RebootPending(pc.registry.get());
  EXPECT_TRUE(state.pending);
  ASSERT_TRUE(state.since);
  EXPECT_EQ(state.since->Unix() % 60, 0);
  EXPECT_EQ(state.since->Nanosecond(), 0);

  // When the key opens but its write time cannot be read, the reboot is still pending; only the
  // date is lost.
  pc.registry->FailOn(platform::FakeRegistry::Op::kStat, platform::RootKey::kLocalMachine,
                      kRebootPendingKey, platform::ErrAccessDenied);
  state = RebootPending(pc.registry.get());
  EXPECT_TRUE(state.pending);
  EXPECT_FALSE(state.since);
}

TEST(NetworkTest, IPText) {
  // The longest run of zero groups is shortened to "::", the first one when two are equally long,
  // as in 2001:db8::1:0:0:1. A single zero group is written out. The IPv4-mapped form is printed
  // as IPv4, but ::102:304, which lacks the ffff group, stays IPv6. A length other than 4 or 16
  // bytes gives an empty text.
  const std::pair<std::vector<uint8_t>, std::string_view> cases[] = {
      {{10, 0, 0, 255}, "10.0.0.255"},
      {V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {V6({0xfe80, 0, 0, 0, 0xABCD, 0, 0, 0}), "fe80::abcd:0:0:0"},
      {V6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {V6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), "10.0.0.1"},
      {{1, 2, 3}, ""},
  };
  for (const auto& [ip, text] : cases) EXPECT_EQ(IPText(ip), text) << text;
}

TEST(NetworkTest, PrimaryIPOnLoopback) {
  EXPECT_EQ(PrimaryIP("127.0.0.1:443"), "127.0.0.1");
  // localhost may resolve to an IPv4 or an IPv6 address depending on the machine, so only a
  // non-empty answer can be required.
  EXPECT_EQ(PrimaryIP("localhost:443").empty(), false);
  // The address must be host:port. These lack a port, leave an IPv6 host without brackets, leave
  // the bracket open, or have an empty port.
  for (std::string_view bad : {"127.0.0.1", "::1:443", "[::1", "127.0.0.1:"}) {
    EXPECT_EQ(PrimaryIP(bad), "") << bad;
  }
}

TEST(DisksTest, OnlyFixedDrivesWithTheirSizes) {
  FakeSources pc;
  DescribePc(pc);
  EXPECT_EQ(Disks(pc.volumes.get()).size(), 2u);
  pc.volumes->list_error = platform::ErrAccessDenied;
  EXPECT_TRUE(Disks(pc.volumes.get()).empty());
  // A list longer than the 512-unit buffer gives no drive at all.
  pc.volumes->list_error = {};
  // Each "C:\" takes 4 units with its terminator, so 130 of them need 520, and the list's final
  // terminator makes 521. A partial list is not used, since it would look like a complete one.
  pc.volumes->drives.assign(130, {"C:\\", platform::DriveType::kFixed, platform::DiskSpace{}, ""});
  EXPECT_TRUE(Disks(pc.volumes.get()).empty());
  EXPECT_TRUE(Disks(nullptr).empty());
}

}  // namespace
}  // namespace vls::inventory
