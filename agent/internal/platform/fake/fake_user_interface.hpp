// A UserInterface for tests, over a FakeGdi whose FakeUiLog it records into: every call is
// recorded in order (see fake_ui_log.hpp for the texts), any function fails on demand, and a
// small window table answers the window questions:
// - classes: RegisterClassEx keeps the class ("BUTTON" and "EDIT" exist from the start, with no
//   procedure); a second registration of a name fails with kErrorClassAlreadyExists;
// - windows: CreateWindowEx of a known class keeps the window (class, title, styles, rectangle
//   relative to its parent or the screen, enabled unless kWsDisabled, visible with kWsVisible,
//   parent, control id); the client area is the whole window rectangle; nothing is sent to the
//   window procedure while creating or destroying;
// - messages: GetMessage hands out the messages queued by QueueMessage and PostMessage in
//   order, then answers 0 (as for WM_QUIT); DispatchMessage and SendMessage call the procedure
//   of the window's class (DefWindowProc answers 0); IsDialogMessage asks the handler a test
//   set, false without one;
// - icons and cursors: LoadIcon(instance, "APP") gives kFakeAppIcon once SetAppIcon(true),
//   LoadIconSized the same (DestroyIcon accepts it),
//   else none; LoadStandardIcon(id) and LoadCursor(id) give the handle numbered id;
// - optional functions are all present until SetAvailable says otherwise; a missing
//   DwmSetWindowAttribute is recorded and fails with kErrorProcNotFound;
// - the screen is 1920 x 1080 at 96 DPI until SetScreen / SetSystemDpi.
//
// Thread safety: every method may be called from any thread; window procedures are called with
// no lock held, so they may call back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/user_interface.hpp"

namespace vls::platform {

inline constexpr Hicon kFakeAppIcon = static_cast<Hicon>(0xA99);

class FakeUserInterface final : public UserInterface {
 public:
  explicit FakeUserInterface(FakeGdi& gdi);
  ~FakeUserInterface() override;

  FakeUiLog& Log() { return gdi_.Log(); }

  // Scripting.
  void SetAvailable(OptionalFunction f, bool present);
  void SetAppIcon(bool present);
  void SetScreen(int width, int height);
  void SetSystemDpi(std::uint32_t dpi);
  void SetCursorPosition(WinPoint screen);
  void QueueMessage(const Msg& msg);
  void SetDialogHandler(std::function<bool(Hwnd main, const Msg& msg)> handler);
  // The command TrackPopupMenu answers from now on (0 at first: the menu dismissed).
  void SetMenuChoice(int id) { menu_choice_ = id; }

  // The window table.
  struct Window {
    std::string Class;
    std::string Title;
    std::uint32_t Style = 0;
    std::uint32_t ExStyle = 0;
    WinRect Rect;  // relative to the parent's client area, or the screen
    bool Enabled = true;
    bool Visible = false;
    Hwnd Parent{};
    std::uintptr_t Id = 0;
  };
  std::optional<Window> WindowOf(Hwnd hwnd) const;
  std::optional<WindowClass> ClassOf(std::string_view name) const;

  bool IsAvailable(OptionalFunction f) override;
  base::Result<std::uint16_t> RegisterClassEx(const WindowClass& c) override;
  base::Error UnregisterClass(std::string_view name, Hinstance instance) override;
  Hinstance GetModuleHandle() override;
  Hicon LoadIcon(Hinstance instance, std::string_view resource) override;
  Hicon LoadStandardIcon(std::uint16_t id) override;
  Hicon LoadIconSized(Hinstance instance, std::string_view resource, std::int32_t w,
                      std::int32_t h) override;
  bool DestroyIcon(Hicon icon) override;
  Hcursor LoadCursor(std::uint16_t standard_id) override;
  base::Result<Hwnd> CreateWindowEx(const WindowCreation& w) override;
  base::Error DestroyWindow(Hwnd hwnd) override;
  LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override;
  bool IsWindow(Hwnd hwnd) override;
  bool ShowWindow(Hwnd hwnd, int command) override;
  void UpdateWindow(Hwnd hwnd) override;
  bool MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  bool repaint) override;
  bool SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, std::uint32_t flags) override;
  WinRect GetClientRect(Hwnd hwnd) override;
  WinRect GetWindowRect(Hwnd hwnd) override;
  WinRect AdjustWindowRectEx(WinRect client, std::uint32_t style, std::uint32_t ex_style) override;
  bool IsWindowEnabled(Hwnd hwnd) override;
  bool EnableWindow(Hwnd hwnd, bool enable) override;
  bool IsWindowVisible(Hwnd hwnd) override;
  Hwnd GetParent(Hwnd hwnd) override;
  int GetDlgCtrlID(Hwnd hwnd) override;
  bool SetWindowText(Hwnd hwnd, std::string_view text) override;
  std::string GetWindowText(Hwnd hwnd) override;
  int GetWindowTextLength(Hwnd hwnd) override;
  Hwnd SetFocus(Hwnd hwnd) override;
  Hwnd GetFocus() override;
  bool SetForegroundWindow(Hwnd hwnd) override;
  Hwnd GetForegroundWindow() override;
  bool AllowSetForegroundWindow(std::uint32_t process_id) override;
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) override;
  Hwnd FindWindow(std::string_view class_name) override;
  bool InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) override;
  Hdc BeginPaint(Hwnd hwnd, PaintStruct& ps) override;
  void EndPaint(Hwnd hwnd, const PaintStruct& ps) override;
  Hdc GetDC(Hwnd hwnd) override;
  int ReleaseDC(Hwnd hwnd, Hdc dc) override;
  int GetMessage(Msg& msg, Hwnd filter) override;
  bool PeekMessage(Msg& msg, Hwnd filter, bool remove) override;
  bool TranslateMessage(const Msg& msg) override;
  LResult DispatchMessage(const Msg& msg) override;
  base::Error PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override;
  LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override;
  void PostQuitMessage(int exit_code) override;
  bool IsDialogMessage(Hwnd main, Msg& msg) override;
  base::Result<std::uintptr_t> SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms) override;
  bool KillTimer(Hwnd hwnd, std::uintptr_t id) override;
  Hwnd SetCapture(Hwnd hwnd) override;
  bool ReleaseCapture() override;
  Hwnd GetCapture() override;
  bool TrackMouseEvent(::vls::platform::TrackMouseEvent& t) override;
  Hcursor SetCursor(Hcursor c) override;
  WinPoint GetCursorPos() override;
  WinPoint ScreenToClient(Hwnd hwnd, WinPoint p) override;
  WinPoint ClientToScreen(Hwnd hwnd, WinPoint p) override;
  std::int16_t GetKeyState(std::uint32_t virtual_key) override;
  base::Result<Hmenu> CreatePopupMenu() override;
  bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                  std::string_view text) override;
  bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) override;
  int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                     Hwnd owner) override;
  bool DestroyMenu(Hmenu menu) override;
  int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                 std::uint32_t flags) override;
  int GetSystemMetrics(int index) override;
  std::uint32_t GetDpiForSystem() override;
  bool SetProcessDpiAwarenessContext(std::intptr_t context) override;
  bool SetProcessDPIAware() override;
  base::Error DwmSetWindowAttribute(Hwnd hwnd, std::uint32_t attribute,
                                    std::uint32_t value) override;

  struct State;

 private:
  FakeGdi& gdi_;
  std::unique_ptr<State> state_;
  std::atomic<int> menu_choice_{0};
};

}  // namespace vls::platform
