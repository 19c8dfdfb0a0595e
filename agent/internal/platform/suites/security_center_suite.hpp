// The cases every SecurityCenter backend passes, on the machine's own Security Center. A
// backend's test file includes this header and runs them with its own backend
// (INSTANTIATE_TEST_SUITE_P).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/security_center.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

inline constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG

// The backend under test, as a test file gives it.
struct SecurityCenterBackend {
  std::string name;  // the instantiation's label
  // The machine's Security Center; a backend that keeps it in a file reads it under `root`, an
  // empty folder.
  std::shared_ptr<SecurityCenter> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const SecurityCenterBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class SecurityCenterSuite : public ::testing::TestWithParam<SecurityCenterBackend> {
 protected:
  TempDirForTests temp_;
  std::shared_ptr<SecurityCenter> center_ = GetParam().make(temp_.path());
};

TEST_P(SecurityCenterSuite, ProductsUpToTheMaximumWhereThereIsACenter) {
  auto antivirus = center_->Products(SecurityProvider::kAntivirus, 8);
  if (!antivirus) {
    // A machine without the Security Center (a server): its product list is no COM class there.
    EXPECT_EQ(CodeOf(antivirus.error()), kClassNotRegistered) << antivirus.error().message();
    GTEST_SKIP() << "this machine has no Security Center: " << antivirus.error().message();
  }
  EXPECT_LE(antivirus->size(), 8u);
  auto firewall = center_->Products(SecurityProvider::kFirewall, 1);
  ASSERT_TRUE(firewall) << firewall.error().message();
  EXPECT_LE(firewall->size(), 1u);
}

}  // namespace vls::platform
