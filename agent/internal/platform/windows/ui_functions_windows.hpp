// The user32, gdi32, dwmapi and msimg32 functions of the user-interface facility, found by name
// in the system's DLLs at first use rather than imported: a program that never shows a window
// (the service) never loads them, and the functions some Windows versions lack are null there
// instead of stopping the program at start.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>

namespace vls::platform {

// Each member has the type of the Windows function of the same name.
struct UiFunctions {
#define VLS_UI_FUNCTION(name) decltype(&::name) name = nullptr;
  // user32: classes, windows and their text.
  VLS_UI_FUNCTION(RegisterClassExW)
  VLS_UI_FUNCTION(UnregisterClassW)
  VLS_UI_FUNCTION(GetClassInfoExW)
  VLS_UI_FUNCTION(GetClassWord)
  VLS_UI_FUNCTION(GetClassNameW)
  VLS_UI_FUNCTION(GetWindowLongPtrW)
  VLS_UI_FUNCTION(SetWindowLongPtrW)
  VLS_UI_FUNCTION(LoadIconW)
  VLS_UI_FUNCTION(LoadCursorW)
  VLS_UI_FUNCTION(LoadImageW)
  VLS_UI_FUNCTION(DestroyIcon)
  VLS_UI_FUNCTION(DrawIconEx)
  VLS_UI_FUNCTION(CreateWindowExW)
  VLS_UI_FUNCTION(DestroyWindow)
  VLS_UI_FUNCTION(DefWindowProcW)
  VLS_UI_FUNCTION(IsWindow)
  VLS_UI_FUNCTION(ShowWindow)
  VLS_UI_FUNCTION(UpdateWindow)
  VLS_UI_FUNCTION(MoveWindow)
  VLS_UI_FUNCTION(SetWindowPos)
  VLS_UI_FUNCTION(GetClientRect)
  VLS_UI_FUNCTION(GetWindowRect)
  VLS_UI_FUNCTION(AdjustWindowRectEx)
  VLS_UI_FUNCTION(IsWindowEnabled)
  VLS_UI_FUNCTION(EnableWindow)
  VLS_UI_FUNCTION(IsWindowVisible)
  VLS_UI_FUNCTION(IsChild)
  VLS_UI_FUNCTION(GetParent)
  VLS_UI_FUNCTION(GetDlgCtrlID)
  VLS_UI_FUNCTION(GetDlgItem)
  VLS_UI_FUNCTION(SetWindowTextW)
  VLS_UI_FUNCTION(GetWindowTextW)
  VLS_UI_FUNCTION(GetWindowTextLengthW)
  VLS_UI_FUNCTION(SetFocus)
  VLS_UI_FUNCTION(GetFocus)
  VLS_UI_FUNCTION(SetForegroundWindow)
  VLS_UI_FUNCTION(GetForegroundWindow)
  VLS_UI_FUNCTION(AllowSetForegroundWindow)
  VLS_UI_FUNCTION(GetWindowThreadProcessId)
  VLS_UI_FUNCTION(FindWindowW)
  VLS_UI_FUNCTION(GetProcessWindowStation)
  VLS_UI_FUNCTION(GetUserObjectInformationW)
  // user32: painting.
  VLS_UI_FUNCTION(InvalidateRect)
  VLS_UI_FUNCTION(BeginPaint)
  VLS_UI_FUNCTION(EndPaint)
  VLS_UI_FUNCTION(GetDC)
  VLS_UI_FUNCTION(ReleaseDC)
  VLS_UI_FUNCTION(FillRect)
  VLS_UI_FUNCTION(DrawTextW)
  // user32: the queue.
  VLS_UI_FUNCTION(GetMessageW)
  VLS_UI_FUNCTION(PeekMessageW)
  VLS_UI_FUNCTION(TranslateMessage)
  VLS_UI_FUNCTION(DispatchMessageW)
  VLS_UI_FUNCTION(PostMessageW)
  VLS_UI_FUNCTION(SendMessageW)
  VLS_UI_FUNCTION(PostQuitMessage)
  VLS_UI_FUNCTION(IsDialogMessageW)
  VLS_UI_FUNCTION(SetTimer)
  VLS_UI_FUNCTION(KillTimer)
  // user32: mouse and keyboard.
  VLS_UI_FUNCTION(SetCapture)
  VLS_UI_FUNCTION(ReleaseCapture)
  VLS_UI_FUNCTION(GetCapture)
  VLS_UI_FUNCTION(TrackMouseEvent)
  VLS_UI_FUNCTION(SetCursor)
  VLS_UI_FUNCTION(GetCursorPos)
  VLS_UI_FUNCTION(ScreenToClient)
  VLS_UI_FUNCTION(ClientToScreen)
  VLS_UI_FUNCTION(GetKeyState)
  // user32: menus, message boxes, the screen.
  VLS_UI_FUNCTION(CreatePopupMenu)
  VLS_UI_FUNCTION(AppendMenuW)
  VLS_UI_FUNCTION(SetMenuDefaultItem)
  VLS_UI_FUNCTION(TrackPopupMenu)
  VLS_UI_FUNCTION(DestroyMenu)
  VLS_UI_FUNCTION(MessageBoxW)
  VLS_UI_FUNCTION(GetSystemMetrics)
  // user32, optional (Windows 10 1607 and later; Vista and later).
  VLS_UI_FUNCTION(GetDpiForSystem)
  VLS_UI_FUNCTION(SetProcessDpiAwarenessContext)
  VLS_UI_FUNCTION(SetProcessDPIAware)
  // dwmapi, optional.
  VLS_UI_FUNCTION(DwmSetWindowAttribute)
  // gdi32.
  VLS_UI_FUNCTION(CreateCompatibleDC)
  VLS_UI_FUNCTION(DeleteDC)
  VLS_UI_FUNCTION(CreateCompatibleBitmap)
  VLS_UI_FUNCTION(GetDeviceCaps)
  VLS_UI_FUNCTION(SelectObject)
  VLS_UI_FUNCTION(DeleteObject)
  VLS_UI_FUNCTION(SetDIBitsToDevice)
  VLS_UI_FUNCTION(BitBlt)
  VLS_UI_FUNCTION(CreateSolidBrush)
  VLS_UI_FUNCTION(GetStockObject)
  VLS_UI_FUNCTION(Ellipse)
  VLS_UI_FUNCTION(RoundRect)
  VLS_UI_FUNCTION(SetBkMode)
  VLS_UI_FUNCTION(SetBkColor)
  VLS_UI_FUNCTION(SetTextColor)
  VLS_UI_FUNCTION(SaveDC)
  VLS_UI_FUNCTION(RestoreDC)
  VLS_UI_FUNCTION(IntersectClipRect)
  VLS_UI_FUNCTION(CreateFontW)
  VLS_UI_FUNCTION(GetTextMetricsW)
  VLS_UI_FUNCTION(GetTextFaceW)
  // msimg32, optional in practice (present on every supported Windows, absent from some
  // minimal installations).
  VLS_UI_FUNCTION(GradientFill)
#undef VLS_UI_FUNCTION
};

// The functions, bound once for the process at the first call (any thread). user32 and gdi32 are
// on every Windows with a desktop; a missing optional function stays null.
const UiFunctions& Ui();

}  // namespace vls::platform
