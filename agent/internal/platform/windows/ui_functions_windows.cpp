/*
 * Fills one process-wide table of pointers to Windows' user-interface functions, looked up by name
 * in four system DLLs. The first call to Ui() runs BindAll, and later calls return the same table.
 * Callers go through its members instead of linking to the functions, and must test an optional
 * member for null before calling it.
 */
#include "agent/internal/platform/windows/ui_functions_windows.hpp"

#include "agent/internal/platform/windows/system_library.hpp"

namespace vls::platform {
namespace {

// Each function needs both a member in UiFunctions and a line here. A line without a member does
// not compile, but a member without a line compiles and silently stays null.
UiFunctions BindAll() {
  UiFunctions f;
  const HMODULE user32 = SystemLibrary(L"user32.dll");
  const HMODULE gdi32 = SystemLibrary(L"gdi32.dll");
  const HMODULE dwmapi = SystemLibrary(L"dwmapi.dll");
  const HMODULE msimg32 = SystemLibrary(L"msimg32.dll");
  // The member and the exported name are spelled once.
#define VLS_BIND(module, name) Bind(module, #name, f.name)
  // Names are spelled with their W suffix because `#name` takes the text as written:
  // "CreateWindowEx" is only a windows.h macro, and user32 exports no function of that name.
  VLS_BIND(user32, RegisterClassExW);
  VLS_BIND(user32, UnregisterClassW);
  VLS_BIND(user32, GetClassInfoExW);
  VLS_BIND(user32, GetClassWord);
  VLS_BIND(user32, GetClassNameW);
  // The 64-bit user32 exports the two LongPtr functions; in 32-bit builds windows.h turns their
  // names into macros for the Long ones.
  VLS_BIND(user32, GetWindowLongPtrW);
  VLS_BIND(user32, SetWindowLongPtrW);
  VLS_BIND(user32, LoadIconW);
  VLS_BIND(user32, LoadCursorW);
  VLS_BIND(user32, LoadImageW);
  VLS_BIND(user32, DestroyIcon);
  VLS_BIND(user32, DrawIconEx);
  VLS_BIND(user32, CreateWindowExW);
  VLS_BIND(user32, DestroyWindow);
  VLS_BIND(user32, DefWindowProcW);
  VLS_BIND(user32, IsWindow);
  VLS_BIND(user32, ShowWindow);
  VLS_BIND(user32, UpdateWindow);
  VLS_BIND(user32, MoveWindow);
  VLS_BIND(user32, SetWindowPos);
  VLS_BIND(user32, GetClientRect);
  VLS_BIND(user32, GetWindowRect);
  VLS_BIND(user32, AdjustWindowRectEx);
  VLS_BIND(user32, IsWindowEnabled);
  VLS_BIND(user32, EnableWindow);
  VLS_BIND(user32, IsWindowVisible);
  VLS_BIND(user32, IsChild);
  VLS_BIND(user32, GetParent);
  VLS_BIND(user32, GetDlgCtrlID);
  VLS_BIND(user32, GetDlgItem);
  VLS_BIND(user32, SetWindowTextW);
  VLS_BIND(user32, GetWindowTextW);
  VLS_BIND(user32, GetWindowTextLengthW);
  VLS_BIND(user32, SetFocus);
  VLS_BIND(user32, GetFocus);
  VLS_BIND(user32, SetForegroundWindow);
  VLS_BIND(user32, GetForegroundWindow);
  VLS_BIND(user32, AllowSetForegroundWindow);
  VLS_BIND(user32, GetWindowThreadProcessId);
  VLS_BIND(user32, FindWindowW);
  VLS_BIND(user32, GetProcessWindowStation);
  VLS_BIND(user32, GetUserObjectInformationW);
  VLS_BIND(user32, InvalidateRect);
  VLS_BIND(user32, BeginPaint);
  VLS_BIND(user32, EndPaint);
  VLS_BIND(user32, GetDC);
  VLS_BIND(user32, ReleaseDC);
  VLS_BIND(user32, FillRect);
  VLS_BIND(user32, DrawTextW);
  VLS_BIND(user32, GetMessageW);
  VLS_BIND(user32, PeekMessageW);
  VLS_BIND(user32, TranslateMessage);
  VLS_BIND(user32, DispatchMessageW);
  VLS_BIND(user32, PostMessageW);
  VLS_BIND(user32, SendMessageW);
  VLS_BIND(user32, PostQuitMessage);
  VLS_BIND(user32, IsDialogMessageW);
  VLS_BIND(user32, SetTimer);
  VLS_BIND(user32, KillTimer);
  VLS_BIND(user32, SetCapture);
  VLS_BIND(user32, ReleaseCapture);
  VLS_BIND(user32, GetCapture);
  VLS_BIND(user32, TrackMouseEvent);
  VLS_BIND(user32, SetCursor);
  VLS_BIND(user32, GetCursorPos);
  VLS_BIND(user32, ScreenToClient);
  VLS_BIND(user32, ClientToScreen);
  VLS_BIND(user32, GetKeyState);
  VLS_BIND(user32, CreatePopupMenu);
  VLS_BIND(user32, AppendMenuW);
  VLS_BIND(user32, SetMenuDefaultItem);
  VLS_BIND(user32, TrackPopupMenu);
  VLS_BIND(user32, DestroyMenu);
  VLS_BIND(user32, MessageBoxW);
  VLS_BIND(user32, GetSystemMetrics);
  // This function and the two DPI awareness setters below are missing from some Windows versions,
  // so each may be null independently of the others.
  VLS_BIND(user32, GetDpiForSystem);
  VLS_BIND(user32, SetProcessDpiAwarenessContext);
  VLS_BIND(user32, SetProcessDPIAware);
  VLS_BIND(dwmapi, DwmSetWindowAttribute);
  VLS_BIND(gdi32, CreateCompatibleDC);
  VLS_BIND(gdi32, DeleteDC);
  VLS_BIND(gdi32, CreateCompatibleBitmap);
  VLS_BIND(gdi32, GetDeviceCaps);
  VLS_BIND(gdi32, SelectObject);
  VLS_BIND(gdi32, DeleteObject);
  VLS_BIND(gdi32, SetDIBitsToDevice);
  VLS_BIND(gdi32, BitBlt);
  VLS_BIND(gdi32, CreateSolidBrush);
  VLS_BIND(gdi32, GetStockObject);
  VLS_BIND(gdi32, Ellipse);
  VLS_BIND(gdi32, RoundRect);
  VLS_BIND(gdi32, SetBkMode);
  VLS_BIND(gdi32, SetBkColor);
  VLS_BIND(gdi32, SetTextColor);
  VLS_BIND(gdi32, SaveDC);
  VLS_BIND(gdi32, RestoreDC);
  VLS_BIND(gdi32, IntersectClipRect);
  VLS_BIND(gdi32, CreateFontW);
  VLS_BIND(gdi32, GetTextMetricsW);
  VLS_BIND(gdi32, GetTextFaceW);
  // The only function taken from msimg32; where it is null, a caller has to paint without
  // gradients.
  VLS_BIND(msimg32, GradientFill);
#undef VLS_BIND
  return f;
}

}  // namespace

const UiFunctions& Ui() {
  // C++ initialises a local static once even when several threads arrive together, the others
  // waiting for the first. Lookups are not repeated, so a member null now stays null until the
  // process ends.
  static const UiFunctions functions = BindAll();
  return functions;
}

}  // namespace vls::platform
