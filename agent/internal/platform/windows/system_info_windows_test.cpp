/*
 * Runs the shared SystemInfo suite against the Win32 backend, then checks the product type against
 * an independent source, the registry. The two must agree on whatever edition of Windows runs the
 * test, so no particular edition is expected.
 */
#include "agent/internal/platform/windows/system_info_windows.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/system_info_suite.hpp"
#include "agent/internal/platform/windows/registry_windows.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

// The suite passes a directory to each backend's maker; this one reads the live system and ignores
// it.
std::shared_ptr<SystemInfo> MakeWindowsSystemInfo(const std::filesystem::path&) {
  return NewWindowsSystemInfo();
}

INSTANTIATE_TEST_SUITE_P(Windows, SystemInfoSuite,
                         ::testing::Values(SystemInfoBackend{"Windows", MakeWindowsSystemInfo}));

// Windows keeps the product type in the registry value the Linux backend reads it from.
TEST(WindowsSystemInfo, TheProductTypeIsTheOneTheRegistryNames) {
  auto key = NewWindowsRegistry()->OpenKey(RootKey::kLocalMachine,
                                           "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                           KeyAccess::kQueryValue);
  ASSERT_TRUE(key);
  auto text = (*key)->GetStringValue("ProductType");
  ASSERT_TRUE(text);
  const std::pair<const char*, ProductType> names[] = {
      {"WinNT", ProductType::kWorkstation},
      {"LanmanNT", ProductType::kDomainController},
      {"ServerNT", ProductType::kServer},
  };
  // A text outside the table leaves kUnknown expected, and the failure message then shows that
  // text.
  ProductType expected = ProductType::kUnknown;
  for (const auto& [name, type] : names) {
    // The comparison ignores case, so the registry's spelling of the name may vary in capitals.
    if (base::EqualFold(*text, name)) expected = type;
  }
  EXPECT_EQ(NewWindowsSystemInfo()->OsProductType(), expected) << *text;
}

}  // namespace
}  // namespace vls::platform
