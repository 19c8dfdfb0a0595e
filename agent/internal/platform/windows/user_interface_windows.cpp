/*
 * Carries out the UserInterface calls with Win32: portable handles, records and UTF-8 text are
 * turned into native handles and UTF-16, mostly passed on through the function table that Ui()
 * gives, and the results turned back. Where the window station is not visible, CreateWindowEx
 * fails at once and MessageBox writes its text to standard error and picks an answer. A caller
 * registers a class, creates windows, then runs the message loop on the creating thread, offering
 * messages to IsDialogMessage before dispatching them. Windows must be destroyed before their
 * class is unregistered.
 */
#include "agent/internal/platform/windows/user_interface_windows.hpp"

#include <windows.h>

#include <iostream>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/dialog_keys_windows.hpp"
#include "agent/internal/platform/windows/ui_functions_windows.hpp"
#include "agent/internal/platform/windows/ui_records_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"
#include "agent/internal/platform/windows/window_procedures_windows.hpp"

namespace vls::platform {
namespace {

HWND Native(Hwnd hwnd) { return ToNative<HWND>(hwnd); }

// Whether the process can show windows to a user: its window station is the interactive one
// (a service's is not visible).
bool HasDisplay() {
  // Asked anew at each call. The window station handle from GetProcessWindowStation is not ours to
  // close.
  const UiFunctions& ui = Ui();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!ui.GetUserObjectInformationW(ui.GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                    &needed)) {
    return true;  // unknown: let Windows decide
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The answer of a box nobody can see: its text on standard error, and the answer that changes
// nothing (No to a question).
int AnswerWithoutDisplay(std::string_view text, std::string_view title, std::uint32_t flags) {
  std::cerr << title << " : " << text << "\n" << std::flush;
  // The mask keeps only the kind of buttons, so an icon flag does not hide a question: MB_YESNO |
  // MB_ICONQUESTION is 0x24, masked to 0x4, which is MB_YESNO, and the answer is kIdNo.
  return (flags & MB_TYPEMASK) == MB_YESNO ? kIdNo : kIdOk;
}

// Has no data members: windows, classes and the focus belong to Windows, so two instances act on
// the same things.
class WindowsUserInterface final : public UserInterface {
 public:
  // The functions listed here may be null in the table, so they need this test, or the one in
  // their own method, before a call.
  bool IsAvailable(OptionalFunction f) override {
    const UiFunctions& ui = Ui();
    switch (f) {
      case OptionalFunction::kDwmSetWindowAttribute:
        return ui.DwmSetWindowAttribute != nullptr;
      case OptionalFunction::kSetProcessDpiAwarenessContext:
        return ui.SetProcessDpiAwarenessContext != nullptr;
      case OptionalFunction::kSetProcessDPIAware:
        return ui.SetProcessDPIAware != nullptr;
      case OptionalFunction::kGetDpiForSystem:
        return ui.GetDpiForSystem != nullptr;
    }
    // Reached only with a value outside the enumerators above.
    return false;
  }

  base::Result<std::uint16_t> RegisterClassEx(const WindowClass& c) override {
    return RegisterWindowClass(c);
  }
  base::Error UnregisterClass(std::string_view name, Hinstance instance) override {
    return UnregisterWindowClass(name, instance);
  }
  // A null name gives the module of the program's own executable. The handle adds no reference, so
  // there is nothing to release.
  Hinstance GetModuleHandle() override { return FromNative<Hinstance>(GetModuleHandleW(nullptr)); }
  Hicon LoadIcon(Hinstance instance, std::string_view resource) override {
    return FromNative<Hicon>(Ui().LoadIconW(ToNative<HINSTANCE>(instance), Wide(resource).c_str()));
  }
  Hicon LoadIconSized(Hinstance instance, std::string_view resource, std::int32_t w,
                      std::int32_t h) override {
    // Loaded without LR_SHARED, so each call makes an icon that the caller owns and frees with
    // DestroyIcon. An icon from LoadIconW is shared and must not be freed that way.
    return FromNative<Hicon>(Ui().LoadImageW(ToNative<HINSTANCE>(instance), Wide(resource).c_str(),
                                             IMAGE_ICON, w, h, 0));
  }
  bool DestroyIcon(Hicon icon) override { return Ui().DestroyIcon(ToNative<HICON>(icon)); }
  Hicon LoadStandardIcon(std::uint16_t id) override {
    // Standard icons are found with a null instance and a number packed into the name pointer by
    // MAKEINTRESOURCEW; they belong to the system.
    return FromNative<Hicon>(Ui().LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
  }
  Hcursor LoadCursor(std::uint16_t standard_id) override {
    return FromNative<Hcursor>(Ui().LoadCursorW(nullptr, MAKEINTRESOURCEW(standard_id)));
  }

  base::Result<Hwnd> CreateWindowEx(const WindowCreation& w) override {
    // A service's station could accept the window although nobody would see it, so this is
    // reported as a missing device before Windows is asked.
    if (!HasDisplay()) return base::Fail(FromWin32(kErrorDeviceNotAvailable, "CreateWindowExW"));
    const std::wstring class_name = Wide(w.ClassName);
    const std::wstring title = Wide(w.Title);
    // Drops a refusal left by an earlier creation, so that the one read after the call is about
    // this window.
    TakeCreationRefused();
    // Windows may return null without setting an error, for instance when the window procedure
    // turns the creation down. Clearing the code first keeps an old one from being taken for this
    // call's.
    SetLastError(ERROR_SUCCESS);
    const HWND hwnd = Ui().CreateWindowExW(
        w.ExStyle, class_name.c_str(), title.c_str(), w.Style, w.X, w.Y, w.Width, w.Height,
        Native(w.Parent), reinterpret_cast<HMENU>(w.MenuOrId), ToNative<HINSTANCE>(w.Instance),
        reinterpret_cast<void*>(w.Param));
    if (hwnd != nullptr) return FromNative<Hwnd>(hwnd);
    // Read before anything else runs, since a later call could change it.
    const DWORD code = GetLastError();
    const bool refused = TakeCreationRefused();
    // wine names an unknown class as UnregisterClassW does; Windows' own code for it here is
    // ERROR_CANNOT_FIND_WND_CLASS.
    if (code == ERROR_CLASS_DOES_NOT_EXIST) {
      return base::Fail(FromWin32(kErrorCannotFindWndClass, "CreateWindowExW"));
    }
    // A code from Windows comes before the refusal: the refusal is reported only when the code is
    // still zero. With neither, the failure is put down to a missing display.
    if (code != ERROR_SUCCESS) return base::Fail(FromWin32(code, "CreateWindowExW"));
    if (refused) {
      return base::Fail(base::New("CreateWindowExW : création refusée par la fenêtre"));
    }
    return base::Fail(FromWin32(kErrorDeviceNotAvailable, "CreateWindowExW"));
  }
  base::Error DestroyWindow(Hwnd hwnd) override {
    // Works only on the thread that created the window, and the class procedure gets kWmDestroy
    // and kWmNcDestroy before it returns. The last error is read at once on failure, before
    // another call can replace it.
    if (!Ui().DestroyWindow(Native(hwnd))) return FromLastError("DestroyWindow");
    return {};
  }
  LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    return Ui().DefWindowProcW(Native(hwnd), message, w, l);
  }
  bool IsWindow(Hwnd hwnd) override { return Ui().IsWindow(Native(hwnd)); }
  bool ShowWindow(Hwnd hwnd, int command) override {
    // The result tells whether the window was visible before, not whether the call worked.
    return Ui().ShowWindow(Native(hwnd), command);
  }
  void UpdateWindow(Hwnd hwnd) override { Ui().UpdateWindow(Native(hwnd)); }
  bool MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  bool repaint) override {
    return Ui().MoveWindow(Native(hwnd), x, y, w, h, repaint);
  }
  bool SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, std::uint32_t flags) override {
    return Ui().SetWindowPos(Native(hwnd), Native(insert_after), x, y, w, h, flags);
  }
  WinRect GetClientRect(Hwnd hwnd) override {
    WinRect r;
    // Windows writes straight into `r`. If the call fails, the caller gets the rectangle as it was
    // initialised, with no sign of the failure.
    Ui().GetClientRect(Native(hwnd), AsNative<RECT>(r));
    return r;
  }
  WinRect GetWindowRect(Hwnd hwnd) override {
    WinRect r;
    Ui().GetWindowRect(Native(hwnd), AsNative<RECT>(r));
    return r;
  }
  WinRect AdjustWindowRectEx(WinRect client, std::uint32_t style, std::uint32_t ex_style) override {
    // `client` is this method's own copy, grown in place to the outer rectangle; FALSE means no
    // menu bar. For a window with a caption, a client rectangle starting at 0,0 comes back with a
    // negative top.
    Ui().AdjustWindowRectEx(AsNative<RECT>(client), style, FALSE, ex_style);
    return client;
  }
  bool IsWindowEnabled(Hwnd hwnd) override { return Ui().IsWindowEnabled(Native(hwnd)); }
  bool EnableWindow(Hwnd hwnd, bool enable) override {
    // The result tells whether the window was disabled before, not whether the call worked.
    return Ui().EnableWindow(Native(hwnd), enable);
  }
  bool IsWindowVisible(Hwnd hwnd) override { return Ui().IsWindowVisible(Native(hwnd)); }
  Hwnd GetParent(Hwnd hwnd) override { return FromNative<Hwnd>(Ui().GetParent(Native(hwnd))); }
  int GetDlgCtrlID(Hwnd hwnd) override { return Ui().GetDlgCtrlID(Native(hwnd)); }
  bool SetWindowText(Hwnd hwnd, std::string_view text) override {
    return Ui().SetWindowTextW(Native(hwnd), Wide(text).c_str());
  }
  std::string GetWindowText(Hwnd hwnd) override {
    const UiFunctions& ui = Ui();
    // Counted in UTF-16 units. Zero stands for an empty title as well as for a failure, and both
    // give an empty string.
    const int length = ui.GetWindowTextLengthW(Native(hwnd));
    if (length <= 0) return {};
    // One more unit for the terminating null: a title of 3 units needs a buffer of 4.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The count leaves out the null and may be smaller than `length`, which can be an
    // overestimate, so the text is cut to `copied` and no stray nulls end up in the string.
    const int copied = ui.GetWindowTextW(Native(hwnd), text.data(), length + 1);
    // Narrow reads an unpaired surrogate as U+FFFD: the result is valid UTF-8.
    return Narrow(std::wstring_view(text.data(), copied > 0 ? copied : 0));
  }
  // Units of UTF-16, not bytes of the string GetWindowText returns: "Fenêtre" counts 7 here and
  // takes 8 bytes in UTF-8.
  int GetWindowTextLength(Hwnd hwnd) override { return Ui().GetWindowTextLengthW(Native(hwnd)); }
  // Returns the window that had the focus before, null if there was none or the call failed.
  Hwnd SetFocus(Hwnd hwnd) override { return FromNative<Hwnd>(Ui().SetFocus(Native(hwnd))); }
  Hwnd GetFocus() override { return FromNative<Hwnd>(Ui().GetFocus()); }
  bool SetForegroundWindow(Hwnd hwnd) override { return Ui().SetForegroundWindow(Native(hwnd)); }
  Hwnd GetForegroundWindow() override { return FromNative<Hwnd>(Ui().GetForegroundWindow()); }
  bool AllowSetForegroundWindow(std::uint32_t process_id) override {
    return Ui().AllowSetForegroundWindow(process_id);
  }
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) override {
    // DWORD and std::uint32_t are distinct types on Windows, so the caller's pointer cannot be
    // passed directly. It may be null when only the thread is wanted.
    DWORD process = 0;
    const DWORD thread = Ui().GetWindowThreadProcessId(Native(hwnd), &process);
    if (process_id != nullptr) *process_id = process;
    return thread;
  }
  Hwnd FindWindow(std::string_view class_name) override {
    // The null title matches any title. Only top-level windows are searched, visible or not.
    return FromNative<Hwnd>(Ui().FindWindowW(Wide(class_name).c_str(), nullptr));
  }

  bool InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) override {
    // A null rectangle means the whole client area.
    return Ui().InvalidateRect(Native(hwnd), r != nullptr ? AsNative<RECT>(*r) : nullptr, erase);
  }
  Hdc BeginPaint(Hwnd hwnd, PaintStruct& ps) override {
    // Fills `ps`, which must go back unchanged to EndPaint on the same window; the DC is valid
    // between the two calls.
    return FromNative<Hdc>(Ui().BeginPaint(Native(hwnd), AsNative<PAINTSTRUCT>(ps)));
  }
  void EndPaint(Hwnd hwnd, const PaintStruct& ps) override {
    Ui().EndPaint(Native(hwnd), AsNative<PAINTSTRUCT>(ps));
  }
  Hdc GetDC(Hwnd hwnd) override { return FromNative<Hdc>(Ui().GetDC(Native(hwnd))); }
  int ReleaseDC(Hwnd hwnd, Hdc dc) override {
    return Ui().ReleaseDC(Native(hwnd), ToNative<HDC>(dc));
  }

  int GetMessage(Msg& msg, Hwnd filter) override {
    // Waits for a message. The result has three cases: above 0 for a message, 0 for the quit
    // message, -1 for an error, so a loop that tests only for nonzero would go on after a failure.
    return Ui().GetMessageW(AsNative<MSG>(msg), Native(filter), 0, 0);
  }
  bool PeekMessage(Msg& msg, Hwnd filter, bool remove) override {
    return Ui().PeekMessageW(AsNative<MSG>(msg), Native(filter), 0, 0,
                             remove ? PM_REMOVE : PM_NOREMOVE);
  }
  bool TranslateMessage(const Msg& msg) override {
    // A key press that makes a character gets a character message posted to the queue; `msg`
    // itself is not changed and must still be dispatched.
    return Ui().TranslateMessage(AsNative<MSG>(msg));
  }
  LResult DispatchMessage(const Msg& msg) override {
    return Ui().DispatchMessageW(AsNative<MSG>(msg));
  }
  base::Error PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    // Windows itself refuses the messages that carry pointers (ERROR_MESSAGE_SYNC_ONLY).
    if (!Ui().PostMessageW(Native(hwnd), message, w, l)) return FromLastError("PostMessageW");
    return {};
  }
  LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    const UiFunctions& ui = Ui();
    // A send to another thread's window would block until that thread handles it, and two threads
    // could end up waiting for each other. A window that no longer exists gives thread 0, so it is
    // refused here too.
    if (ui.GetWindowThreadProcessId(Native(hwnd), nullptr) != GetCurrentThreadId()) {
      // Zero can also be a real answer from the window; the last error is what marks the refusal.
      SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
      return 0;
    }
    return ui.SendMessageW(Native(hwnd), message, w, l);
  }
  void PostQuitMessage(int exit_code) override { Ui().PostQuitMessage(exit_code); }
  bool IsDialogMessage(Hwnd main, Msg& msg) override {
    // Enter is offered to HandleEnterKey first, and IsDialogMessageW sees only what that leaves.
    // True from either means that the message is used up: the caller must not dispatch it as well.
    if (HandleEnterKey(Native(main), *AsNative<MSG>(msg))) return true;
    return Ui().IsDialogMessageW(Native(main), AsNative<MSG>(msg));
  }
  base::Result<std::uintptr_t> SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms) override {
    // With no callback, the ticks come as kWmTimer messages carrying `id`. Setting a timer with
    // the same window and id replaces the one already there.
    const UINT_PTR timer = Ui().SetTimer(Native(hwnd), id, ms, nullptr);
    if (timer == 0) return base::Fail(FromLastError("SetTimer"));
    return std::uintptr_t{timer};
  }
  bool KillTimer(Hwnd hwnd, std::uintptr_t id) override { return Ui().KillTimer(Native(hwnd), id); }

  Hwnd SetCapture(Hwnd hwnd) override { return FromNative<Hwnd>(Ui().SetCapture(Native(hwnd))); }
  bool ReleaseCapture() override { return Ui().ReleaseCapture(); }
  Hwnd GetCapture() override { return FromNative<Hwnd>(Ui().GetCapture()); }
  // The type needs its full name because, inside this class, TrackMouseEvent means the method.
  bool TrackMouseEvent(::vls::platform::TrackMouseEvent& t) override {
    return Ui().TrackMouseEvent(AsNative<TRACKMOUSEEVENT>(t));
  }
  Hcursor SetCursor(Hcursor c) override {
    return FromNative<Hcursor>(Ui().SetCursor(ToNative<HCURSOR>(c)));
  }
  WinPoint GetCursorPos() override {
    WinPoint p;
    Ui().GetCursorPos(AsNative<POINT>(p));
    return p;
  }
  WinPoint ScreenToClient(Hwnd hwnd, WinPoint p) override {
    // `p` is a copy converted in place; if the call fails, it comes back unconverted.
    Ui().ScreenToClient(Native(hwnd), AsNative<POINT>(p));
    return p;
  }
  WinPoint ClientToScreen(Hwnd hwnd, WinPoint p) override {
    Ui().ClientToScreen(Native(hwnd), AsNative<POINT>(p));
    return p;
  }
  std::int16_t GetKeyState(std::uint32_t virtual_key) override {
    // The high bit is set while the key is down, which makes the result negative; the low bit is
    // the toggle state of keys such as Caps Lock.
    return Ui().GetKeyState(static_cast<int>(virtual_key));
  }

  base::Result<Hmenu> CreatePopupMenu() override {
    // The caller owns the menu and frees it with DestroyMenu: a menu attached to no window is not
    // freed with one.
    const HMENU menu = Ui().CreatePopupMenu();
    if (menu == nullptr) return base::Fail(FromLastError("CreatePopupMenu"));
    return FromNative<Hmenu>(menu);
  }
  bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                  std::string_view text) override {
    const std::wstring wide = Wide(text);
    // A separator has no text.
    return Ui().AppendMenuW(ToNative<HMENU>(menu), flags, id,
                            (flags & MF_SEPARATOR) != 0 ? nullptr : wide.c_str());
  }
  bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) override {
    // FALSE makes `id` a command id rather than a position in the menu.
    return Ui().SetMenuDefaultItem(ToNative<HMENU>(menu), id, FALSE);
  }
  int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                     Hwnd owner) override {
    // With TPM_RETURNCMD in `flags` the result is the chosen command, 0 if none; without it, only
    // whether the call worked.
    return Ui().TrackPopupMenu(ToNative<HMENU>(menu), flags, x, y, 0, Native(owner), nullptr);
  }
  bool DestroyMenu(Hmenu menu) override { return Ui().DestroyMenu(ToNative<HMENU>(menu)); }

  int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                 std::uint32_t flags) override {
    // A box on a hidden station would wait for a click that cannot come, so the call answers
    // without showing one.
    if (!HasDisplay()) return AnswerWithoutDisplay(text, title, flags);
    const int answer =
        Ui().MessageBoxW(Native(owner), Wide(text).c_str(), Wide(title).c_str(), flags);
    // 0 where no box can be made (wine without a display answers -1).
    if (answer <= 0) return AnswerWithoutDisplay(text, title, flags);
    return answer;
  }

  int GetSystemMetrics(int index) override { return Ui().GetSystemMetrics(index); }
  std::uint32_t GetDpiForSystem() override {
    const UiFunctions& ui = Ui();
    // 0 says that this Windows lacks the function, and the caller must then find the DPI another
    // way.
    return ui.GetDpiForSystem != nullptr ? ui.GetDpiForSystem() : 0;
  }
  bool SetProcessDpiAwarenessContext(std::intptr_t context) override {
    const UiFunctions& ui = Ui();
    if (ui.SetProcessDpiAwarenessContext == nullptr) {
      // Sets the last error as a failing Windows call would, so callers read the reason in the
      // same way in both cases.
      SetLastError(ERROR_PROC_NOT_FOUND);
      return false;
    }
    return ui.SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context));
  }
  bool SetProcessDPIAware() override {
    const UiFunctions& ui = Ui();
    if (ui.SetProcessDPIAware == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return false;
    }
    return ui.SetProcessDPIAware();
  }
  base::Error DwmSetWindowAttribute(Hwnd hwnd, std::uint32_t attribute,
                                    std::uint32_t value) override {
    const UiFunctions& ui = Ui();
    if (ui.DwmSetWindowAttribute == nullptr) {
      return FromWin32(kErrorProcNotFound, "DwmSetWindowAttribute");
    }
    // The attribute is passed by address with its size, here four bytes. The status is in the
    // returned HRESULT, so the last error is not read.
    const HRESULT status = ui.DwmSetWindowAttribute(Native(hwnd), attribute, &value, sizeof value);
    if (FAILED(status)) return FromWin32(static_cast<DWORD>(status), "DwmSetWindowAttribute");
    return {};
  }
};

}  // namespace

std::shared_ptr<UserInterface> NewWindowsUserInterface() {
  // Each call makes a new object, freed with its last shared_ptr; windows and classes made through
  // it are not undone by that.
  return std::make_shared<WindowsUserInterface>();
}

}  // namespace vls::platform
