// The Security Center on Linux: its stand-in file, then the suite on a machine without one.
#include "agent/internal/platform/linux/security_center_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/security_center_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<SecurityCenter> MakeLinuxSecurityCenter(const std::filesystem::path& root) {
  return NewLinuxSecurityCenter(root);
}

// One backend value, so each test of the shared suite runs once, against a center built by the
// function above.
INSTANTIATE_TEST_SUITE_P(Linux, SecurityCenterSuite,
                         ::testing::Values(SecurityCenterBackend{"Linux",
                                                                 MakeLinuxSecurityCenter}));

TEST(LinuxSecurityCenterTest, ProductsPerProvider) {
  TempDirForTests temp;
  // Built before the file exists and kept for the whole test: the later calls succeed only because
  // the file is read again each time.
  auto center = NewLinuxSecurityCenter(temp.path());
  auto missing = center->Products(SecurityProvider::kAntivirus, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), 0x80040154u);

  // Four entries, of which the bare 7 is skipped, hence the size of 3 below. The third entry is an
  // object, so it stays as product 1, with its mistyped name and negative state both unset.
  WriteFileForTests(SecurityCenterFile(temp.path()), R"({"antivirus": [
      {"name": "A", "state": 0, "signature_status": 1}, 7, {"name": 3, "state": -1},
      {"name": "C"}], "firewall": [{"name": "F"}]})");
  auto products = center->Products(SecurityProvider::kAntivirus, 8);
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 3u);
  EXPECT_EQ((*products)[0].name, "A");
  EXPECT_EQ((*products)[0].state, 0u);
  EXPECT_EQ((*products)[0].signature_status, 1u);
  EXPECT_FALSE((*products)[1].name);
  EXPECT_FALSE((*products)[1].state);
  EXPECT_EQ(center->Products(SecurityProvider::kAntivirus, 2)->size(), 2u);
  EXPECT_EQ(center->Products(SecurityProvider::kFirewall, 8)->size(), 1u);
  // The file has no "antispyware" key, which reads as an empty list.
  EXPECT_TRUE(center->Products(SecurityProvider::kAntispyware, 8)->empty());

  // An object where the array belongs must fail and not pass for an empty list.
  WriteFileForTests(SecurityCenterFile(temp.path()), R"({"antivirus": {}})");
  EXPECT_FALSE(center->Products(SecurityProvider::kAntivirus, 8));
}

}  // namespace
}  // namespace vls::platform
