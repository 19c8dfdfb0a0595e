// The Win32 desktops and input desktop on the system's own calls. The switch goes through
// SwitchDesktop to a desktop of the test's own; where SwitchDesktop gives the input to no other
// desktop (wine's is a stub that answers TRUE), that case skips.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/internal/platform/suites/desktops_suite.hpp"
#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSwitchDesktop[] = L"VlsSwitchTest";
constexpr ACCESS_MASK kSwitchAccess = DESKTOP_SWITCHDESKTOP | DESKTOP_READOBJECTS;

// The input desktop's name, read straight from the system.
std::wstring InputDesktopName() {
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (!input) return L"";
  wchar_t name[128] = {};
  DWORD needed = 0;
  GetUserObjectInformationW(input, UOI_NAME, name, sizeof name - sizeof name[0], &needed);
  CloseDesktop(input);
  return name;
}

// Gives the input to `name`, making it when it does not exist: whether the input is there.
bool SwitchTo(const wchar_t* name, bool make) {
  HDESK desk = make ? CreateDesktopW(name, nullptr, nullptr, 0, kSwitchAccess, nullptr)
                    : OpenDesktopW(name, 0, FALSE, kSwitchAccess);
  if (!desk) return false;
  const bool switched = SwitchDesktop(desk) && InputDesktopName() == name;
  // The desktop lives while the input is on it.
  CloseDesktop(desk);
  return switched;
}

base::Result<std::string> SwitchInput(const fs::path&, bool back) {
  if (back) {
    if (!SwitchTo(L"Default", false)) return base::Fail(base::New("SwitchDesktop to Default"));
    return std::string(kDefaultDesktop);
  }
  if (!SwitchTo(kSwitchDesktop, true)) {
    return base::Fail(base::New(
        "SwitchDesktop gave the input to no other desktop (wine's is a stub: it answers TRUE, "
        "the input stays on Default and no EVENT_SYSTEM_DESKTOPSWITCH comes)"));
  }
  return Narrow(kSwitchDesktop);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, DesktopsSuite,
    ::testing::Values(DesktopsBackend{
        "Windows", [](const fs::path&) { return std::string(); },
        [](const fs::path&) { return NewWindowsDesktops(); },
        [](const fs::path&) { return NewWindowsInputDesktop(); }, SwitchInput, PumpMessagesForTests}));

}  // namespace
}  // namespace vls::platform
