#include "agent/internal/platform/linux/network_interfaces_linux.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

TEST(LinuxNetworkInterfacesTest, TheLoopbackIsListedWithItsAddress) {
  auto list = NewLinuxNetworkInterfaces()->List();
  ASSERT_TRUE(list) << list.error().message();
  const NetworkInterface* loopback = nullptr;
  for (const auto& entry : *list) {
    if (entry.flags & InterfaceFlags::kLoopback) loopback = &entry;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_GT(loopback->index, 0u);
  ASSERT_TRUE(loopback->addresses);
  bool has_127 = false;
  for (const auto& address : *loopback->addresses) {
    if (address.ip == std::vector<uint8_t>{127, 0, 0, 1}) {
      has_127 = true;
      EXPECT_EQ(address.prefix_length, 8);
    }
  }
  EXPECT_TRUE(has_127);
}

}  // namespace
}  // namespace vls::platform
