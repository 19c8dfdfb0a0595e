/*
 * Fills one table of user32 entry points at the first call of Desktop() and hands out the same
 * const table from then on. The initialisation of a local static runs once even when several
 * threads arrive together, so callers need no lock.
 */
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"

#include "agent/internal/platform/windows/system_library.hpp"

namespace vls::platform {

const DesktopFunctions& Desktop() {
  static const DesktopFunctions functions = [] {
    DesktopFunctions f;
    const HMODULE user32 = SystemLibrary(L"user32.dll");
// The member name serves both as the string to look up and as the field to fill, so the two cannot
// differ.
#define VLS_BIND(name) Bind(user32, #name, f.name)
    VLS_BIND(SendInput);
    VLS_BIND(OpenInputDesktop);
    VLS_BIND(CloseDesktop);
    VLS_BIND(GetUserObjectInformationW);
    VLS_BIND(OpenClipboard);
    VLS_BIND(CloseClipboard);
    VLS_BIND(IsClipboardFormatAvailable);
    VLS_BIND(GetClipboardData);
    VLS_BIND(EmptyClipboard);
    VLS_BIND(SetClipboardData);
    VLS_BIND(GetClipboardSequenceNumber);
    VLS_BIND(WindowFromPoint);
    VLS_BIND(GetAncestor);
    VLS_BIND(GetForegroundWindow);
    VLS_BIND(GetCursorPos);
    VLS_BIND(GetWindowThreadProcessId);
    VLS_BIND(FindWindowExW);
    VLS_BIND(IsWindowVisible);
    VLS_BIND(GetDlgItem);
    VLS_BIND(GetProcessWindowStation);
    VLS_BIND(OpenDesktopW);
    VLS_BIND(SetThreadDesktop);
    VLS_BIND(GetThreadDesktop);
    VLS_BIND(SetWinEventHook);
    VLS_BIND(UnhookWinEvent);
#undef VLS_BIND
    return f;
  }();
  return functions;
}

}  // namespace vls::platform
