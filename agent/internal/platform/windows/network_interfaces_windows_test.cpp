/*
 * Instantiates the shared NetworkInterfaces suite with the Win32 backend's factory, so the suite's
 * cases run against the adapters of the machine at hand.
 */
#include "agent/internal/platform/windows/network_interfaces_windows.hpp"

#include "agent/internal/platform/suites/network_interfaces_suite.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Windows, NetworkInterfacesSuite,
                         ::testing::Values(NetworkInterfacesBackend{"Windows",
                                                                    NewWindowsNetworkInterfaces}));

}  // namespace
}  // namespace vls::platform
