/*
 * Checks the Linux proxy settings and host names, both kept in files under a root folder. Host
 * names go through the shared suite, which is given the factory and the function that locates the
 * hosts file. The proxy tests use a fixture with a temporary root and cover a missing, a filled
 * and a malformed settings file.
 */
#include "agent/internal/platform/linux/network_settings_linux.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/internal/platform/suites/host_names_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Linux, HostNamesSuite,
                         ::testing::Values(HostNamesBackend{"Linux", NewLinuxHostNames,
                                                            HostsFile}));

// GoogleTest builds a new fixture for each test, so a settings file written by one test does not
// reach another.
class NetworkSettingsLinuxTest : public ::testing::Test {
 protected:
  TempDirForTests temp_;
};

TEST_F(NetworkSettingsLinuxTest, NoFileMeansNoProxyAnywhere) {
  auto settings = NewLinuxProxySettings(temp_.path());
  EXPECT_TRUE(settings->HasCurrentUserConfig());
  auto user = settings->CurrentUserConfig();
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->auto_detect);
  EXPECT_FALSE(user->proxy);
  auto machine = settings->DefaultConfig();
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->access_type, ProxyInfo::kAccessTypeNoProxy);
  // Detection is asked for, but no file supplies an answer, so the call has to fail with the
  // WinHTTP code.
  AutoProxyOptions options;
  options.flags = AutoProxyOptions::kAutoDetect;
  EXPECT_EQ(CodeOf(settings->ProxyForUrl("VELISTO", "https://gw/", options, {}).error()), 12180u);
}

TEST_F(NetworkSettingsLinuxTest, SettingsFromTheFile) {
  WriteFileForTests(ProxySettingsFile(temp_.path()), R"({
    "current_user": {"auto_detect": true, "auto_config_url": "http://wpad/p.pac",
                     "proxy": "p1:8080", "proxy_bypass": "<local>"},
    "default": {"access_type": 3, "proxy": "m:3128"},
    "auto_detect": {"access_type": 3, "proxy": "PROXY ad:1"},
    "scripts": {"http://wpad/p.pac": {"access_type": 3, "proxy": "PROXY pac:2"}}})");
  auto settings = NewLinuxProxySettings(temp_.path());
  auto user = settings->CurrentUserConfig();
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->auto_detect);
  EXPECT_EQ(user->auto_config_url.value_or(""), "http://wpad/p.pac");
  EXPECT_EQ(user->proxy.value_or(""), "p1:8080");
  EXPECT_EQ(user->proxy_bypass.value_or(""), "<local>");
  EXPECT_EQ(settings->DefaultConfig()->proxy.value_or(""), "m:3128");

  AutoProxyOptions options;
  // With both flags set, the script of the configured URL wins over the detection answer.
  options.flags = AutoProxyOptions::kConfigUrl | AutoProxyOptions::kAutoDetect;
  options.auto_config_url = "http://wpad/p.pac";
  EXPECT_EQ(settings->ProxyForUrl("VELISTO", "https://gw/", options, {})->proxy.value_or(""),
            "PROXY pac:2");
  // No script is listed under this URL, so the answer falls back to detection.
  options.auto_config_url = "http://elsewhere/x.pac";
  EXPECT_EQ(settings->ProxyForUrl("VELISTO", "https://gw/", options, {})->proxy.value_or(""),
            "PROXY ad:1");

  // The file changes under an existing object: the failure shows that it is read again after
  // construction, and that bad JSON is an error where a missing file is not.
  WriteFileForTests(ProxySettingsFile(temp_.path()), "{not json");
  EXPECT_FALSE(settings->CurrentUserConfig());
}

}  // namespace
}  // namespace vls::platform
