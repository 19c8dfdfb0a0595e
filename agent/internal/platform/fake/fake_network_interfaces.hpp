// An interface list for tests: the interfaces the test sets, or a failure.
//
// Thread safety: set the list before any other thread reads it.
#pragma once

#include <vector>

#include "agent/internal/platform/network_interfaces.hpp"

namespace vls::platform {

class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  base::Result<std::vector<NetworkInterface>> interfaces = std::vector<NetworkInterface>{};

  base::Result<std::vector<NetworkInterface>> List() const override { return interfaces; }
};

}  // namespace vls::platform
