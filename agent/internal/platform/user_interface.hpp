// Windows, their messages and the built-in controls, at the level of the user32 calls the
// program makes (RegisterClassExW, CreateWindowExW, GetMessageW, ...). Text is UTF-8 at this
// interface; the backends convert (a limit or a length "in UTF-16 units" counts the UTF-16 form),
// and text read back is always valid UTF-8 (an unpaired surrogate reads as U+FFFD).
//
// Threads, as on Windows: a window belongs to the thread that created it, and that thread's
// queue receives its messages. Every call about a window is made on its thread, except
// PostMessage, PostThreadMessage-like wakes (PostMessage to a window of another thread) and
// FindWindow, which any thread may call. GetMessage, PeekMessage and the nested loops
// (TrackPopupMenu, MessageBox) serve the calling thread's queue only.
//
// Window procedures run synchronously on the window's thread: inside DispatchMessage,
// SendMessage (same thread only), CreateWindowEx (WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE,
// and the showing messages of a visible window) and DestroyWindow (WM_DESTROY to the window
// then its children, WM_NCDESTROY last). The handle a procedure receives is already valid in
// those first messages.
//
// Queue order, per thread: posted messages (first in, first out), then WM_QUIT once no posted
// message remains, then input in arrival order, then WM_PAINT for a window with a non-empty
// update region, then WM_TIMER (one pending per timer): WM_PAINT and WM_TIMER come only when
// nothing else waits. Timers run on the facility's clock (a test injects a fake one).
//
// Posting from another process (FindWindow, then PostMessage): only messages that carry
// integers travel, WM_NULL and WM_USER to 0xBFFF; a message posted by another client that
// carries pointers is dropped by the receiver, and PostMessage of a pointer-carrying system
// message fails with kErrorMessageSyncOnly even within the process, as on Windows.
//
// No display (a Linux process without an X server, a service): RegisterClassEx succeeds,
// CreateWindowEx fails with kErrorDeviceNotAvailable, MessageBox writes "title : text" on
// standard error and answers IDOK, or IDNO for a Yes/No box. The service never opens one: the
// Linux backend opens its display at the first call that needs it.
//
// Failures are SystemErrors with the Windows code, as GetLastError would give it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/ui_types.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

#ifdef _WIN32
// windows.h makes these names macros for the W functions: the methods keep their own names
// where windows.h came first.
#undef RegisterClassEx
#undef UnregisterClass
#undef CreateWindowEx
#undef DefWindowProc
#undef GetMessage
#undef PeekMessage
#undef DispatchMessage
#undef PostMessage
#undef SendMessage
#undef IsDialogMessage
#undef SetWindowText
#undef GetWindowText
#undef GetWindowTextLength
#undef LoadIcon
#undef LoadCursor
#undef AppendMenu
#undef MessageBox
#undef FindWindow
#undef GetModuleHandle
#endif

namespace vls::platform {

// A window procedure: (window, message, wParam, lParam) -> result.
using WindowProc = std::function<LResult(Hwnd, std::uint32_t, WParam, LParam)>;

// WNDCLASSEXW.
struct WindowClass {
  std::uint32_t Style = 0;
  WindowProc Proc;
  Hinstance Instance{};
  Hicon Icon{};
  Hcursor Cursor{};
  Hbrush Background{};  // none: the window paints its whole background itself
  std::string Name;
};

// CreateWindowExW's arguments.
struct WindowCreation {
  std::uint32_t ExStyle = 0;
  std::string ClassName;
  std::string Title;
  std::uint32_t Style = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  Hwnd Parent{};
  std::uintptr_t MenuOrId = 0;  // a child's control id
  Hinstance Instance{};
  std::intptr_t Param = 0;  // CREATESTRUCT's CreateParams
};

// The functions some Windows versions lack, looked up by name at first use: a caller asks
// before relying on one ("when the system has it").
enum class OptionalFunction {
  kDwmSetWindowAttribute,
  kSetProcessDpiAwarenessContext,
  kSetProcessDPIAware,
  kGetDpiForSystem,
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  virtual bool IsAvailable(OptionalFunction f) = 0;

  // Classes. The built-in classes "BUTTON" (owner drawn: BS_OWNERDRAW) and "EDIT" exist from
  // the start. Registering a name twice fails with kErrorClassAlreadyExists.
  virtual base::Result<std::uint16_t> RegisterClassEx(const WindowClass& c) = 0;
  virtual base::Error UnregisterClass(std::string_view name, Hinstance instance) = 0;
  virtual Hinstance GetModuleHandle() = 0;
  // An icon resource of the program ("APP"), or a standard icon (kIdiApplication); none when
  // the program has no such resource.
  virtual Hicon LoadIcon(Hinstance instance, std::string_view resource) = 0;
  virtual Hicon LoadStandardIcon(std::uint16_t id) = 0;
  // LoadImageW of an icon resource of the program at w x h pixels: a new icon, which the caller
  // frees with DestroyIcon; none when the program has no such resource.
  virtual Hicon LoadIconSized(Hinstance instance, std::string_view resource, std::int32_t w,
                              std::int32_t h) = 0;
  virtual bool DestroyIcon(Hicon icon) = 0;
  virtual Hcursor LoadCursor(std::uint16_t standard_id) = 0;  // kIdcArrow, kIdcHand, kIdcIBeam

  // Windows.
  virtual base::Result<Hwnd> CreateWindowEx(const WindowCreation& w) = 0;
  virtual base::Error DestroyWindow(Hwnd hwnd) = 0;
  // The default handling: WM_CLOSE destroys the window, SC_CLOSE and Alt+F4 (with
  // WS_SYSMENU) close it, a child's WM_SETCURSOR asks its parent first, WM_MOUSEWHEEL goes to
  // the parent, WM_PAINT validates, WM_NCHITTEST answers HTCLIENT, the text messages read and
  // set the title.
  virtual LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) = 0;
  virtual bool IsWindow(Hwnd hwnd) = 0;
  virtual bool ShowWindow(Hwnd hwnd, int command) = 0;  // kSw*: whether it was visible before
  virtual void UpdateWindow(Hwnd hwnd) = 0;  // WM_PAINT at once when the update region is not empty
  virtual bool MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          bool repaint) = 0;
  // insert_after: a window, or kHwndTopmost / kHwndNoTopmost as handles.
  virtual bool SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y,
                            std::int32_t w, std::int32_t h, std::uint32_t flags) = 0;
  virtual WinRect GetClientRect(Hwnd hwnd) = 0;
  virtual WinRect GetWindowRect(Hwnd hwnd) = 0;  // screen coordinates
  virtual WinRect AdjustWindowRectEx(WinRect client, std::uint32_t style,
                                     std::uint32_t ex_style) = 0;
  virtual bool IsWindowEnabled(Hwnd hwnd) = 0;
  virtual bool EnableWindow(Hwnd hwnd, bool enable) = 0;  // whether it was disabled before
  virtual bool IsWindowVisible(Hwnd hwnd) = 0;
  virtual Hwnd GetParent(Hwnd hwnd) = 0;
  virtual int GetDlgCtrlID(Hwnd hwnd) = 0;
  virtual bool SetWindowText(Hwnd hwnd, std::string_view text) = 0;
  virtual std::string GetWindowText(Hwnd hwnd) = 0;
  virtual int GetWindowTextLength(Hwnd hwnd) = 0;  // UTF-16 units
  virtual Hwnd SetFocus(Hwnd hwnd) = 0;            // the previous focus
  virtual Hwnd GetFocus() = 0;                     // of the calling thread
  virtual bool SetForegroundWindow(Hwnd hwnd) = 0;
  virtual Hwnd GetForegroundWindow() = 0;
  virtual bool AllowSetForegroundWindow(std::uint32_t process_id) = 0;
  virtual std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) = 0;
  // FindWindowW(class, NULL): a top-level window of that class on the caller's desktop, of any
  // process, shown or not; none when there is none.
  virtual Hwnd FindWindow(std::string_view class_name) = 0;

  // Painting. InvalidateRect with no rectangle marks the whole client area.
  virtual bool InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) = 0;
  virtual Hdc BeginPaint(Hwnd hwnd,
                         PaintStruct& ps) = 0;  // clips to the update region, validates it
  virtual void EndPaint(Hwnd hwnd, const PaintStruct& ps) = 0;
  virtual Hdc GetDC(Hwnd hwnd) = 0;  // none: the screen
  virtual int ReleaseDC(Hwnd hwnd, Hdc dc) = 0;

  // The queue and the loop.
  virtual int GetMessage(Msg& msg, Hwnd filter) = 0;  // > 0, 0 for WM_QUIT, -1 on failure
  virtual bool PeekMessage(Msg& msg, Hwnd filter, bool remove) = 0;
  virtual bool TranslateMessage(const Msg& msg) = 0;  // WM_KEYDOWN -> WM_CHAR per UTF-16 unit
  virtual LResult DispatchMessage(const Msg& msg) = 0;
  virtual base::Error PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) = 0;
  // Same thread only: another thread's window gives 0 and does nothing.
  virtual LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) = 0;
  virtual void PostQuitMessage(int exit_code) = 0;
  // The dialog keys of the windows in main's tree: Tab / Shift+Tab over the WS_TABSTOP
  // controls in creation order, arrows within a WS_GROUP, Enter clicks the focused push button
  // or sends IDOK, Escape sends IDCANCEL; focus rectangles show from the first navigation key.
  // Handles (translates and dispatches) every other message of that tree and answers true;
  // false for messages of other windows.
  virtual bool IsDialogMessage(Hwnd main, Msg& msg) = 0;
  // Calling it again for the same window and id replaces the timer. Timers die with the window.
  virtual base::Result<std::uintptr_t> SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms) = 0;
  virtual bool KillTimer(Hwnd hwnd, std::uintptr_t id) = 0;

  // The mouse and the keyboard.
  virtual Hwnd SetCapture(Hwnd hwnd) = 0;
  virtual bool ReleaseCapture() = 0;
  virtual Hwnd GetCapture() = 0;
  virtual bool TrackMouseEvent(TrackMouseEvent& t) = 0;
  virtual Hcursor SetCursor(Hcursor c) = 0;
  virtual WinPoint GetCursorPos() = 0;
  virtual WinPoint ScreenToClient(Hwnd hwnd, WinPoint p) = 0;
  virtual WinPoint ClientToScreen(Hwnd hwnd, WinPoint p) = 0;
  virtual std::int16_t GetKeyState(std::uint32_t virtual_key) = 0;  // high bit: held

  // Popup menus. TrackPopupMenu runs a nested loop on the calling thread (its other windows
  // go on being served) until the menu closes: with kTpmReturnCmd it returns the chosen id,
  // 0 when dismissed, and posts no WM_COMMAND.
  virtual base::Result<Hmenu> CreatePopupMenu() = 0;
  virtual bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                          std::string_view text) = 0;
  virtual bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) = 0;  // by command; drawn bold
  virtual int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                             Hwnd owner) = 0;
  virtual bool DestroyMenu(Hmenu menu) = 0;

  // A modal box (OK, or Yes/No; error, warning or information icon) with a nested loop like
  // the menu's: kIdOk, kIdYes, kIdNo, or 0 on failure.
  virtual int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                         std::uint32_t flags) = 0;

  // The screen and its resolution.
  virtual int GetSystemMetrics(int index) = 0;
  virtual std::uint32_t GetDpiForSystem() = 0;  // optional: 0 where missing
  virtual bool SetProcessDpiAwarenessContext(std::intptr_t context) = 0;  // optional
  virtual bool SetProcessDPIAware() = 0;                                  // optional
  // Optional; a 4-byte value. kErrorProcNotFound where the function is missing.
  virtual base::Error DwmSetWindowAttribute(Hwnd hwnd, std::uint32_t attribute,
                                            std::uint32_t value) = 0;
};

}  // namespace vls::platform
