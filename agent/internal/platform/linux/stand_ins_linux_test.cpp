// The stand-in files of the platform root: the session table and the Security Center.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/linux/security_center_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

TEST(LinuxSessionsTest, ReadsTheTableAfreshOnEveryCall) {
  TempDirForTests temp;
  auto sessions = NewLinuxSessions(temp.path());
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_TRUE(base::Is(sessions->QuerySessionInformation(1, SessionInfoClass::kUserName).error(),
                       ErrNotExist));

  WriteFileForTests(SessionTableFile(temp.path()), R"({"console_session": 1, "sessions": [
      {"id": 1, "user": "marie", "domain": "CORP", "state": "active"}]})");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), 1u);
  EXPECT_EQ(*sessions->QuerySessionInformation(1, SessionInfoClass::kUserName), "marie");
  EXPECT_EQ(*sessions->QuerySessionInformation(1, SessionInfoClass::kDomainName), "CORP");
  EXPECT_TRUE(base::Is(sessions->QuerySessionInformation(2, SessionInfoClass::kUserName).error(),
                       ErrNotExist));

  WriteFileForTests(SessionTableFile(temp.path()), R"({"sessions": []})");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  WriteFileForTests(SessionTableFile(temp.path()), "{");
  EXPECT_EQ(sessions->ActiveConsoleSessionId(), kNoConsoleSession);
  EXPECT_EQ(CodeOf(sessions->QuerySessionInformation(1, SessionInfoClass::kUserName).error()),
            kErrorInvalidData);
}

TEST(LinuxSecurityCenterTest, ProductsPerProvider) {
  TempDirForTests temp;
  auto center = NewLinuxSecurityCenter(temp.path());
  auto missing = center->Products(SecurityProvider::kAntivirus, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), 0x80040154u);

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
  EXPECT_TRUE(center->Products(SecurityProvider::kAntispyware, 8)->empty());

  WriteFileForTests(SecurityCenterFile(temp.path()), R"({"antivirus": {}})");
  EXPECT_FALSE(center->Products(SecurityProvider::kAntivirus, 8));
}

}  // namespace
}  // namespace vls::platform
