/*
 * Reports the name of the desktop that currently receives user input. Each call opens that
 * desktop, reads its name, closes it again and returns UTF-8 text, so nothing is held between
 * calls.
 */
#include <windows.h>

#include <string>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// DESKTOP_READOBJECTS: enough to read the desktop's name.
constexpr ACCESS_MASK kReadObjects = 0x0001;

class WindowsInputDesktop final : public InputDesktop {
 public:
  base::Result<std::string> Name() const override {
    const DesktopFunctions& f = Desktop();
    // These functions are looked up at run time, so a missing one becomes an error here instead of
    // a call through null.
    if (!f.OpenInputDesktop || !f.GetUserObjectInformationW || !f.CloseDesktop) {
      return base::Fail(FromWin32(ERROR_PROC_NOT_FOUND, "OpenInputDesktop"));
    }
    HDESK desk = f.OpenInputDesktop(0, FALSE, kReadObjects);
    if (!desk) return base::Fail(FromLastError());
    wchar_t name[256] = {};
    DWORD needed = 0;
    // The size offered is one character short of the array, so the last, zeroed element still ends
    // the name.
    const BOOL ok =
        f.GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name - sizeof name[0], &needed);
    // Read before CloseDesktop, which may overwrite the thread's last error.
    const DWORD code = GetLastError();
    f.CloseDesktop(desk);
    if (!ok) {
      return base::Fail(base::Errorf("{} ({})", ErrDesktopNameUnreadable,
                                     FromWin32(code, "GetUserObjectInformationW")));
    }
    return Narrow(name);
  }
};

}  // namespace

std::shared_ptr<InputDesktop> NewWindowsInputDesktop() {
  return std::make_shared<WindowsInputDesktop>();
}

}  // namespace vls::platform
