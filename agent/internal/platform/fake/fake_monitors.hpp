// Monitors for tests: the list and the metrics the test sets.
//
// Thread safety: set them before other threads read them.
#pragma once

#include <map>
#include <vector>

#include "agent/internal/platform/monitors.hpp"

namespace vls::platform {

class FakeMonitors final : public Monitors {
 public:
  std::vector<MonitorInfo> monitors;
  std::map<int, int> metrics;  // GetSystemMetrics' answers by index; 0 for the others
  int enumerations = 0;

  std::vector<MonitorInfo> EnumDisplayMonitors() override {
    ++enumerations;
    return monitors;
  }
  int GetSystemMetrics(int index) override {
    auto it = metrics.find(index);
    return it == metrics.end() ? 0 : it->second;
  }
};

}  // namespace vls::platform
