// The user32 calls of the desktop facilities, bound at run time as the window system's are
// (ui_functions_windows.hpp): a process that never touches the desktop does not load user32.
// A missing function is null, and the facility using it fails as the call would.
#pragma once

#include <windows.h>

namespace vls::platform {

struct DesktopFunctions {
  decltype(&::SendInput) SendInput = nullptr;
  decltype(&::OpenInputDesktop) OpenInputDesktop = nullptr;
  decltype(&::CloseDesktop) CloseDesktop = nullptr;
  decltype(&::GetUserObjectInformationW) GetUserObjectInformationW = nullptr;
  decltype(&::OpenClipboard) OpenClipboard = nullptr;
  decltype(&::CloseClipboard) CloseClipboard = nullptr;
  decltype(&::IsClipboardFormatAvailable) IsClipboardFormatAvailable = nullptr;
  decltype(&::GetClipboardData) GetClipboardData = nullptr;
  decltype(&::EmptyClipboard) EmptyClipboard = nullptr;
  decltype(&::SetClipboardData) SetClipboardData = nullptr;
  decltype(&::GetClipboardSequenceNumber) GetClipboardSequenceNumber = nullptr;
  decltype(&::WindowFromPoint) WindowFromPoint = nullptr;
  decltype(&::GetAncestor) GetAncestor = nullptr;
  decltype(&::GetForegroundWindow) GetForegroundWindow = nullptr;
  decltype(&::GetCursorPos) GetCursorPos = nullptr;
  decltype(&::GetWindowThreadProcessId) GetWindowThreadProcessId = nullptr;
  decltype(&::FindWindowExW) FindWindowExW = nullptr;
  decltype(&::IsWindowVisible) IsWindowVisible = nullptr;
  decltype(&::GetDlgItem) GetDlgItem = nullptr;
  decltype(&::GetProcessWindowStation) GetProcessWindowStation = nullptr;
  decltype(&::OpenDesktopW) OpenDesktopW = nullptr;
  decltype(&::SetThreadDesktop) SetThreadDesktop = nullptr;
  decltype(&::GetThreadDesktop) GetThreadDesktop = nullptr;
  decltype(&::SetWinEventHook) SetWinEventHook = nullptr;
  decltype(&::UnhookWinEvent) UnhookWinEvent = nullptr;
};

// Bound once, at the first call.
const DesktopFunctions& Desktop();

}  // namespace vls::platform
