#include "agent/internal/platform/windows/monitors_windows.hpp"

#include <windows.h>

#include <vector>

namespace vls::platform {
namespace {

// The list travels in the callback's data, so enumerations on several threads never share one.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;  // 40 bytes: no device name
  if (GetMonitorInfoW(monitor, &info)) {
    reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(
        {{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom},
         (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

class WindowsMonitors final : public Monitors {
 public:
  std::vector<MonitorInfo> EnumDisplayMonitors() override {
    std::vector<MonitorInfo> monitors;
    ::EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
  }
  int GetSystemMetrics(int index) override { return ::GetSystemMetrics(index); }
};

}  // namespace

std::shared_ptr<Monitors> NewWindowsMonitors() { return std::make_shared<WindowsMonitors>(); }

}  // namespace vls::platform
