/*
 * Runs the shared interface suite against the Linux backend, handing it the factory itself rather
 * than an object already built.
 */
#include "agent/internal/platform/linux/network_interfaces_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/suites/network_interfaces_suite.hpp"

namespace vls::platform {
namespace {

INSTANTIATE_TEST_SUITE_P(Linux, NetworkInterfacesSuite,
                         ::testing::Values(NetworkInterfacesBackend{"Linux",
                                                                    NewLinuxNetworkInterfaces}));

}  // namespace
}  // namespace vls::platform
