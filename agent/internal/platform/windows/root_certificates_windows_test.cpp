#include <gtest/gtest.h>

#include "agent/internal/platform/root_certificates.hpp"

namespace vls::platform {
namespace {

// Windows lists its roots itself (wine fills its store from the machine's certificates).
TEST(WindowsSystemRoots, AreTheRootStoresCertificatesInDer) {
  base::Result<SystemRoots> roots = LoadSystemRoots();
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_FALSE(roots->openssl_default_paths);
  ASSERT_FALSE(roots->der.empty());
  for (const std::string& der : roots->der) {
    ASSERT_GE(der.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // an ASN.1 SEQUENCE: a certificate
  }
}

}  // namespace
}  // namespace vls::platform
