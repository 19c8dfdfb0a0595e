/*
 * Checks the filling of the hardware keys and the Linux system information built on a registry.
 * The filling tests lay out a small copy of the proc and sys trees in a temporary directory, run
 * FillHardwareKeys against a fake registry and read the values back. The system information is run
 * through the shared suite on a registry rooted in a directory, then on a fake registry for the
 * product type.
 */
#include "agent/internal/platform/linux/hardware_keys_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/system_info_linux.hpp"
#include "agent/internal/platform/suites/system_info_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Returns a marker text instead of failing, so that an expectation can tell a missing key from a
// missing value.
std::string Read(Registry& registry, std::string_view path, std::string_view name) {
  auto key = registry.OpenKey(RootKey::kLocalMachine, path, KeyAccess::kQueryValue);
  if (!key) return "<no key>";
  auto text = (*key)->GetStringValue(name);
  return text ? *text : "<no value>";
}

TEST(FillHardwareKeysTest, FromCpuinfoAndDmi) {
  TempDirForTests facts;
  // The padding after "i5" must be trimmed, and the second block's "Other" must not replace the
  // first processor's name.
  WriteFileForTests(
      facts.path() / "proc" / "cpuinfo",
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5  \n\n"
      "processor\t: 1\nmodel name\t: Other\n");
  fs::path dmi = facts.path() / "sys" / "class" / "dmi" / "id";
  WriteFileForTests(dmi / "sys_vendor", "Contoso Ltd.\n");
  WriteFileForTests(dmi / "product_name", "Laptop 14\n");
  WriteFileForTests(dmi / "bios_version", "F.17\n");

  FakeRegistry registry;
  ASSERT_FALSE(FillHardwareKeys(registry, facts.path()));
  const std::string cpu = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  const std::string bios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
  EXPECT_EQ(Read(registry, cpu, "ProcessorNameString"), "Intel(R) Core(TM) i5");
  EXPECT_EQ(Read(registry, cpu, "VendorIdentifier"), "GenuineIntel");
  EXPECT_EQ(Read(registry, bios, "SystemManufacturer"), "Contoso Ltd.");
  EXPECT_EQ(Read(registry, bios, "SystemProductName"), "Laptop 14");
  EXPECT_EQ(Read(registry, bios, "BIOSVersion"), "F.17");
  // No bios_vendor file was laid out, so the key exists through its other values but this one does
  // not.
  EXPECT_EQ(Read(registry, bios, "BIOSVendor"), "<no value>");

  // Unchanged facts are not written again; missing ones leave what is there.
  registry.ClearCalls();
  // The second fill meets both cases at once: four facts equal to what is stored, and one whose
  // file is gone.
  fs::remove(dmi / "bios_version");
  ASSERT_FALSE(FillHardwareKeys(registry, facts.path()));
  // The log was cleared after the first fill, so a write found here comes from the second.
  for (const std::string& call : registry.Calls()) {
    EXPECT_FALSE(call.starts_with("SetValue")) << call;
  }
  EXPECT_EQ(Read(registry, bios, "BIOSVersion"), "F.17");

  FakeRegistry empty;
  TempDirForTests no_facts;
  ASSERT_FALSE(FillHardwareKeys(empty, no_facts.path()));
  // With no facts at all the key itself is not created, hence the key marker and not the value
  // marker.
  EXPECT_EQ(Read(empty, bios, "SystemManufacturer"), "<no key>");
}

// Factory handed to the suite; the registry it makes lives under the given root.
std::shared_ptr<SystemInfo> MakeLinuxSystemInfo(const fs::path& root) {
  return NewLinuxSystemInfo(NewLinuxRegistry(root));
}

INSTANTIATE_TEST_SUITE_P(Linux, SystemInfoSuite,
                         ::testing::Values(SystemInfoBackend{"Linux", MakeLinuxSystemInfo}));

// The product type comes from the registry stand-in, a workstation's when it says nothing.
TEST(LinuxSystemInfoTest, TheProductTypeIsTheRegistrys) {
  auto registry = std::make_shared<FakeRegistry>();
  auto info = NewLinuxSystemInfo(registry);
  EXPECT_EQ(info->OsProductType(), ProductType::kWorkstation);
  auto key = registry->CreateKey(RootKey::kLocalMachine,
                                 "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                 KeyAccess::kAllAccess);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->key->SetStringValue("ProductType", "ServerNT"));
  // The same `info` object gives a new answer after the value changes, so the product type must
  // not be cached at construction or at the first call.
  EXPECT_EQ(info->OsProductType(), ProductType::kServer);
  ASSERT_FALSE(key->key->SetStringValue("ProductType", "LanmanNT"));
  EXPECT_EQ(info->OsProductType(), ProductType::kDomainController);
}

}  // namespace
}  // namespace vls::platform
