// The proxy settings suite on the Linux stand-in; the cases of its settings file are in
// network_settings_linux_test.cpp.
#include "agent/internal/platform/linux/network_settings_linux.hpp"
#include "agent/internal/platform/suites/proxy_settings_suite.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Linux, ProxySettingsSuite,
                         ::testing::Values(ProxySettingsBackend{"Linux", NewLinuxProxySettings}));

}  // namespace
}  // namespace vls::platform
