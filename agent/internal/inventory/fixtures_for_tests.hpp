// Fixtures shared by the tests of this package: a real SMBIOS table, a service manager that only
// reports states, registry shorthands and one complete set of sources describing a PC.
// Header-only, for the *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/inventory/inventory.hpp"
#include "agent/internal/platform/fake/fake_firmware_tables.hpp"
#include "agent/internal/platform/fake/fake_network_interfaces.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_system_info.hpp"
#include "agent/internal/platform/fake/fake_volumes.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"

namespace vls::inventory {

// The structures of a real laptop's table (SMBIOS 2.4, 20 structures, 1001 bytes; its serial
// numbers and UUID replaced by made-up values of the same length), as the
// kernel exports them in /sys/firmware/dmi/tables/DMI.
inline std::vector<uint8_t> RealDmiStructures() {
  std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path();
  if (const char* source = std::getenv("VLS_SOURCE_DIR"); source && *source) {
    dir = std::filesystem::path(source) / "agent" / "internal" / "inventory";
  }
  std::ifstream in(dir / "testdata" / "laptop_smbios24.dmi", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 1001u) << "testdata/laptop_smbios24.dmi";
  return bytes;
}
// What that table holds in its System Information structure.
inline constexpr std::string_view kRealUuid = "564c53303030303030310011223344cc";
inline constexpr std::string_view kRealSerial = "VLS0000001";

// `structures` behind the 8-byte header GetSystemFirmwareTable puts in front of them, whose
// length field says `claimed_length` (the structures' size when negative).
inline std::vector<uint8_t> RawTable(const std::vector<uint8_t>& structures,
                                     int64_t claimed_length = -1) {
  uint32_t length = claimed_length < 0 ? static_cast<uint32_t>(structures.size())
                                       : static_cast<uint32_t>(claimed_length);
  std::vector<uint8_t> raw = {0,
                              2,
                              4,
                              0,
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16),
                              static_cast<uint8_t>(length >> 24)};
  raw.insert(raw.end(), structures.begin(), structures.end());
  return raw;
}

// A service manager that only answers Query, from a table of states.
class StateServiceManager final : public platform::ServiceManager {
 public:
  std::map<std::string, platform::ServiceState> states;

  base::Result<platform::ServiceStatus> Query(const std::string& name) override {
    auto it = states.find(name);
    if (it == states.end()) return base::Fail(platform::ErrServiceDoesNotExist);
    return platform::ServiceStatus{.state = it->second};
  }
  base::Error Create(const std::string&, const platform::ServiceConfig&) override {
    return platform::ErrNotSupported;
  }
  base::Error Configure(const std::string&, const platform::ServiceConfig&) override {
    return platform::ErrNotSupported;
  }
  base::Result<platform::ServiceConfig> QueryConfig(const std::string&) override {
    return base::Fail(platform::ErrNotSupported);
  }
  base::Error SetRecovery(const std::string&, const platform::ServiceRecovery&) override {
    return platform::ErrNotSupported;
  }
  base::Result<platform::ServiceRecovery> QueryRecovery(const std::string&) override {
    return base::Fail(platform::ErrNotSupported);
  }
  base::Error Start(const std::string&, const std::vector<std::string>&) override {
    return platform::ErrNotSupported;
  }
  base::Result<platform::ServiceStatus> Control(const std::string&, uint32_t, uint32_t,
                                                uint32_t) override {
    return base::Fail(platform::ErrNotSupported);
  }
  base::Error Delete(const std::string&) override { return platform::ErrNotSupported; }
};

// Sets HKLM `path` `name` to `value`, creating the key.
inline void SetRegistryValue(platform::Registry& registry, std::string_view path,
                             std::string_view name, const platform::Value& value) {
  auto key =
      registry.CreateKey(platform::RootKey::kLocalMachine, path, platform::KeyAccess::kAllAccess);
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_FALSE(key->key->SetValue(name, value)) << path << " " << name;
}

// The FILETIME of `t`.
inline uint64_t FileTimeOf(base::Time t) {
  return static_cast<uint64_t>(t.Unix() + 11644473600LL) * 10000000ULL +
         static_cast<uint64_t>(t.Nanosecond() / 100);
}

inline std::vector<uint8_t> LittleEndian8(uint64_t value) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

// Fakes for every source, empty until a test fills them; the session table and the Security
// Center are the Linux stand-ins on a temporary root.
struct FakeSources {
  FakeSources()
      : registry(std::make_shared<platform::FakeRegistry>()),
        system_info(std::make_shared<platform::FakeSystemInfo>()),
        volumes(std::make_shared<platform::FakeVolumes>()),
        network(std::make_shared<platform::FakeNetworkInterfaces>()),
        firmware(std::make_shared<platform::FakeFirmwareTables>()),
        services(std::make_shared<StateServiceManager>()),
        clock(base::Time::FromCivil(
            {.year = 2024, .month = 3, .day = 14, .hour = 12, .minute = 0, .second = 30})) {}

  Sources sources() {
    return Sources{.registry = registry,
                   .system_info = system_info,
                   .volumes = volumes,
                   .network_interfaces = network,
                   .firmware_tables = firmware,
                   .sessions = platform::NewSystemForTests(root.path()).sessions,
                   .security_center = platform::NewSystemForTests(root.path()).security_center,
                   .service_manager = services,
                   .clock = &clock};
  }

  void SetSessionTable(std::string_view json) {
    platform::WriteFileForTests(platform::SessionTableFileForTests(root.path()), json);
  }
  void SetSecurityCenter(std::string_view json) {
    platform::WriteFileForTests(platform::SecurityCenterFileForTests(root.path()), json);
  }

  platform::TempDirForTests root;
  std::shared_ptr<platform::FakeRegistry> registry;
  std::shared_ptr<platform::FakeSystemInfo> system_info;
  std::shared_ptr<platform::FakeVolumes> volumes;
  std::shared_ptr<platform::FakeNetworkInterfaces> network;
  std::shared_ptr<platform::FakeFirmwareTables> firmware;
  std::shared_ptr<StateServiceManager> services;
  base::FakeClock clock;
};

}  // namespace vls::inventory
