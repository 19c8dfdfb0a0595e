/*
 * Runs the shared Security Center suite against the Windows backend and adds no cases of its own.
 */
#include "agent/internal/platform/windows/security_center_windows.hpp"

#include "agent/internal/platform/suites/security_center_suite.hpp"

namespace vls::platform {
namespace {

// The path that the factory's signature carries is ignored: the backend reads the system's own
// list.
std::shared_ptr<SecurityCenter> MakeWindowsSecurityCenter(const std::filesystem::path&) {
  return NewWindowsSecurityCenter();
}

INSTANTIATE_TEST_SUITE_P(Windows, SecurityCenterSuite,
                         ::testing::Values(SecurityCenterBackend{"Windows",
                                                                 MakeWindowsSecurityCenter}));

}  // namespace
}  // namespace vls::platform
