// The cases every NetworkInterfaces backend passes, on the machine's own interfaces. A backend's
// test file includes this header and runs them with its own backend (INSTANTIATE_TEST_SUITE_P).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/internal/platform/network_interfaces.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct NetworkInterfacesBackend {
  std::string name;  // the instantiation's label
  std::shared_ptr<NetworkInterfaces> (*make)();
};

inline void PrintTo(const NetworkInterfacesBackend& backend, std::ostream* out) {
  *out << backend.name;
}

class NetworkInterfacesSuite : public ::testing::TestWithParam<NetworkInterfacesBackend> {
 protected:
  std::shared_ptr<NetworkInterfaces> interfaces_ = GetParam().make();
};

TEST_P(NetworkInterfacesSuite, TheLoopbackIsListedWithItsAddress) {
  auto list = interfaces_->List();
  ASSERT_TRUE(list) << list.error().message();
  const NetworkInterface* loopback = nullptr;
  for (const auto& entry : *list) {
    if (entry.flags & InterfaceFlags::kLoopback) loopback = &entry;
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_GT(loopback->index, 0u);
  EXPECT_TRUE(loopback->flags & InterfaceFlags::kUp);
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

TEST_P(NetworkInterfacesSuite, EveryInterfaceIsNamedWithIpAddresses) {
  auto list = interfaces_->List();
  ASSERT_TRUE(list) << list.error().message();
  for (const auto& entry : *list) {
    SCOPED_TRACE(entry.name);
    EXPECT_FALSE(entry.name.empty());
    ASSERT_TRUE(entry.addresses);
    for (const auto& address : *entry.addresses) {
      ASSERT_TRUE(address.ip.size() == 4 || address.ip.size() == 16) << address.ip.size();
      EXPECT_GE(address.prefix_length, 0);
      EXPECT_LE(address.prefix_length, static_cast<int>(address.ip.size() * 8));
    }
  }
}

}  // namespace vls::platform
