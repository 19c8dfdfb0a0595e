/*
 * Sends each desktop call to the backends of the X display that the calling thread's desktop is
 * on. The Routed classes share one DisplayTable and ask it again on each call, so a thread that
 * changes desktop reaches the other display from its next call on. The table makes a display's
 * backends when they are first needed and hands out references to them. The wrappers only forward,
 * except DesktopSyntheticInput, which first checks the input desktop and the integrity of the
 * target window's process. NewDesktopFacilities ties them all to one table.
 */
#include "agent/internal/platform/linux/desktop_routing_linux.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_authority.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"

namespace vls::platform {
namespace {

// The backends of one X display.
struct DisplayBackends {
  // Supplies both the user interface and the GDI, so a device context from one is used with the
  // other of the same backend.
  X11Backend ui;
  std::shared_ptr<SyntheticInput> synthetic_input;
  // Serves RoutedWindowProcesses and also the integrity checks of DesktopSyntheticInput.
  std::shared_ptr<WindowProcesses> window_processes;
  // Supplies the monitors, the cursors, the desktop duplication and the screen copy.
  CaptureX11 capture;
};

// One set of backends per display, made at the first call from a thread on it and kept for the
// life of the process (their windows and connections belong to it).
class DisplayTable {
 public:
  DisplayTable(std::shared_ptr<LinuxDesktops> desktops, std::filesystem::path root)
      : desktops_(std::move(desktops)), root_(std::move(root)) {}

  // For callers that need the thread's desktop name and not its backends.
  LinuxDesktops& Desktops() { return *desktops_; }

  // The reference stays good after the lock is released: std::map does not move its elements when
  // others are added, and nothing is erased from it.
  DisplayBackends& ForThread() {
    // Asked before the lock is taken, so mu_ is not held during a call into another object.
    const DesktopDisplay target = desktops_->ThreadDisplay();
    // Held while a set is being made too, so two threads arriving at a new display together get
    // one set and not two. A thread on another display waits meanwhile.
    std::lock_guard lock(mu_);
    auto it = backends_.find(target.display);
    if (it != backends_.end()) return it->second;
    // Comes before the backends are made, so that the authority is in place whenever one of them
    // opens its connection. An empty one leaves the display's setting alone.
    if (!target.authority.empty()) SetX11Authority(target.display, target.authority);
    DisplayBackends made;
    made.ui = NewX11Backend(target.display);
    made.synthetic_input = NewX11SyntheticInput(target.display);
    // Each display gets the same root folder, so integrity labels do not depend on the display
    // asked.
    made.window_processes = NewX11WindowProcesses(target.display, root_);
    made.capture = NewCaptureX11(target.display);
    // Returns the element inside the map; `made` has been moved from and ends with this call.
    return backends_.emplace(target.display, std::move(made)).first->second;
  }

 private:
  const std::shared_ptr<LinuxDesktops> desktops_;
  const std::filesystem::path root_;
  // Guards backends_ alone. Calls on the backends run outside it.
  std::mutex mu_;
  // Keyed by display name, so desktops on the same display share a set.
  std::map<std::string, DisplayBackends> backends_;
};

// Forwards each call unchanged to the user interface of the thread's display. Handles carry no
// note of their display, so a window has to be used from a thread whose desktop is on the display
// where it was made.
class RoutedUserInterface final : public UserInterface {
 public:
  explicit RoutedUserInterface(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  bool IsAvailable(OptionalFunction f) override { return Ui().IsAvailable(f); }
  // Reaches only the backend of the calling thread's display; a thread on another display
  // registers with a different one.
  base::Result<std::uint16_t> RegisterClassEx(const WindowClass& c) override {
    return Ui().RegisterClassEx(c);
  }
  base::Error UnregisterClass(std::string_view name, Hinstance instance) override {
    return Ui().UnregisterClass(name, instance);
  }
  Hinstance GetModuleHandle() override { return Ui().GetModuleHandle(); }
  Hicon LoadIcon(Hinstance instance, std::string_view resource) override {
    return Ui().LoadIcon(instance, resource);
  }
  Hicon LoadStandardIcon(std::uint16_t id) override { return Ui().LoadStandardIcon(id); }
  Hicon LoadIconSized(Hinstance instance, std::string_view resource, std::int32_t w,
                      std::int32_t h) override {
    return Ui().LoadIconSized(instance, resource, w, h);
  }
  bool DestroyIcon(Hicon icon) override { return Ui().DestroyIcon(icon); }
  Hcursor LoadCursor(std::uint16_t standard_id) override { return Ui().LoadCursor(standard_id); }
  base::Result<Hwnd> CreateWindowEx(const WindowCreation& w) override {
    return Ui().CreateWindowEx(w);
  }
  base::Error DestroyWindow(Hwnd hwnd) override { return Ui().DestroyWindow(hwnd); }
  LResult DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    return Ui().DefWindowProc(hwnd, message, w, l);
  }
  bool IsWindow(Hwnd hwnd) override { return Ui().IsWindow(hwnd); }
  bool ShowWindow(Hwnd hwnd, int command) override { return Ui().ShowWindow(hwnd, command); }
  void UpdateWindow(Hwnd hwnd) override { Ui().UpdateWindow(hwnd); }
  bool MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  bool repaint) override {
    return Ui().MoveWindow(hwnd, x, y, w, h, repaint);
  }
  bool SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, std::uint32_t flags) override {
    return Ui().SetWindowPos(hwnd, insert_after, x, y, w, h, flags);
  }
  WinRect GetClientRect(Hwnd hwnd) override { return Ui().GetClientRect(hwnd); }
  WinRect GetWindowRect(Hwnd hwnd) override { return Ui().GetWindowRect(hwnd); }
  WinRect AdjustWindowRectEx(WinRect client, std::uint32_t style, std::uint32_t ex_style) override {
    return Ui().AdjustWindowRectEx(client, style, ex_style);
  }
  bool IsWindowEnabled(Hwnd hwnd) override { return Ui().IsWindowEnabled(hwnd); }
  bool EnableWindow(Hwnd hwnd, bool enable) override { return Ui().EnableWindow(hwnd, enable); }
  bool IsWindowVisible(Hwnd hwnd) override { return Ui().IsWindowVisible(hwnd); }
  Hwnd GetParent(Hwnd hwnd) override { return Ui().GetParent(hwnd); }
  int GetDlgCtrlID(Hwnd hwnd) override { return Ui().GetDlgCtrlID(hwnd); }
  bool SetWindowText(Hwnd hwnd, std::string_view text) override {
    return Ui().SetWindowText(hwnd, text);
  }
  std::string GetWindowText(Hwnd hwnd) override { return Ui().GetWindowText(hwnd); }
  int GetWindowTextLength(Hwnd hwnd) override { return Ui().GetWindowTextLength(hwnd); }
  Hwnd SetFocus(Hwnd hwnd) override { return Ui().SetFocus(hwnd); }
  Hwnd GetFocus() override { return Ui().GetFocus(); }
  bool SetForegroundWindow(Hwnd hwnd) override { return Ui().SetForegroundWindow(hwnd); }
  Hwnd GetForegroundWindow() override { return Ui().GetForegroundWindow(); }
  bool AllowSetForegroundWindow(std::uint32_t process_id) override {
    return Ui().AllowSetForegroundWindow(process_id);
  }
  // The pointer goes through as given, null included; the wrapper does not read or write it.
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) override {
    return Ui().GetWindowThreadProcessId(hwnd, process_id);
  }
  Hwnd FindWindow(std::string_view class_name) override { return Ui().FindWindow(class_name); }
  bool InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) override {
    return Ui().InvalidateRect(hwnd, r, erase);
  }
  // The device context is then drawn on through RoutedGdi, which finds the same set of backends as
  // long as the thread stays on its display.
  Hdc BeginPaint(Hwnd hwnd, PaintStruct& ps) override { return Ui().BeginPaint(hwnd, ps); }
  void EndPaint(Hwnd hwnd, const PaintStruct& ps) override { Ui().EndPaint(hwnd, ps); }
  Hdc GetDC(Hwnd hwnd) override { return Ui().GetDC(hwnd); }
  int ReleaseDC(Hwnd hwnd, Hdc dc) override { return Ui().ReleaseDC(hwnd, dc); }
  // The table lookup is finished before the backend waits for a message, so a waiting thread does
  // not hold the table's lock and others can go on.
  int GetMessage(Msg& msg, Hwnd filter) override { return Ui().GetMessage(msg, filter); }
  bool PeekMessage(Msg& msg, Hwnd filter, bool remove) override {
    return Ui().PeekMessage(msg, filter, remove);
  }
  bool TranslateMessage(const Msg& msg) override { return Ui().TranslateMessage(msg); }
  // A window procedure run from here may call back into this class: the lock is already released,
  // so the nested lookup cannot deadlock.
  LResult DispatchMessage(const Msg& msg) override { return Ui().DispatchMessage(msg); }
  base::Error PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    return Ui().PostMessage(hwnd, message, w, l);
  }
  // As with DispatchMessage, no table lock is held while the message is handled.
  LResult SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) override {
    return Ui().SendMessage(hwnd, message, w, l);
  }
  void PostQuitMessage(int exit_code) override { Ui().PostQuitMessage(exit_code); }
  bool IsDialogMessage(Hwnd main, Msg& msg) override { return Ui().IsDialogMessage(main, msg); }
  base::Result<std::uintptr_t> SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t ms) override {
    return Ui().SetTimer(hwnd, id, ms);
  }
  bool KillTimer(Hwnd hwnd, std::uintptr_t id) override { return Ui().KillTimer(hwnd, id); }
  Hwnd SetCapture(Hwnd hwnd) override { return Ui().SetCapture(hwnd); }
  bool ReleaseCapture() override { return Ui().ReleaseCapture(); }
  Hwnd GetCapture() override { return Ui().GetCapture(); }
  // The parameter type needs its namespace, because inside this class the plain name means the
  // method.
  bool TrackMouseEvent(platform::TrackMouseEvent& t) override { return Ui().TrackMouseEvent(t); }
  Hcursor SetCursor(Hcursor c) override { return Ui().SetCursor(c); }
  // The position is on the calling thread's display, so two threads on different displays can get
  // different answers.
  WinPoint GetCursorPos() override { return Ui().GetCursorPos(); }
  WinPoint ScreenToClient(Hwnd hwnd, WinPoint p) override { return Ui().ScreenToClient(hwnd, p); }
  WinPoint ClientToScreen(Hwnd hwnd, WinPoint p) override { return Ui().ClientToScreen(hwnd, p); }
  std::int16_t GetKeyState(std::uint32_t virtual_key) override {
    return Ui().GetKeyState(virtual_key);
  }
  base::Result<Hmenu> CreatePopupMenu() override { return Ui().CreatePopupMenu(); }
  bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                  std::string_view text) override {
    return Ui().AppendMenu(menu, flags, id, text);
  }
  bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) override {
    return Ui().SetMenuDefaultItem(menu, id);
  }
  int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                     Hwnd owner) override {
    return Ui().TrackPopupMenu(menu, flags, x, y, owner);
  }
  bool DestroyMenu(Hmenu menu) override { return Ui().DestroyMenu(menu); }
  int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                 std::uint32_t flags) override {
    return Ui().MessageBox(owner, text, title, flags);
  }
  int GetSystemMetrics(int index) override { return Ui().GetSystemMetrics(index); }
  std::uint32_t GetDpiForSystem() override { return Ui().GetDpiForSystem(); }
  // Process-wide on Windows, but here it reaches only the backend of the calling thread's display,
  // as does SetProcessDPIAware.
  bool SetProcessDpiAwarenessContext(std::intptr_t context) override {
    return Ui().SetProcessDpiAwarenessContext(context);
  }
  bool SetProcessDPIAware() override { return Ui().SetProcessDPIAware(); }
  base::Error DwmSetWindowAttribute(Hwnd hwnd, std::uint32_t attribute,
                                    std::uint32_t value) override {
    return Ui().DwmSetWindowAttribute(hwnd, attribute, value);
  }

 private:
  // Looks the display up anew for each call. Keeping the reference in a member would tie the
  // object to the first thread's display.
  UserInterface& Ui() { return *table_->ForThread().ui.user_interface; }
  const std::shared_ptr<DisplayTable> table_;
};

// Forwards drawing calls in the same way. Device contexts, bitmaps, fonts and brushes have to be
// made, used and deleted by threads on one display, since each call goes to the backend of the
// caller's display.
class RoutedGdi final : public Gdi {
 public:
  explicit RoutedGdi(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  bool HasGradientFill() override { return G().HasGradientFill(); }
  Hdc CreateCompatibleDC(Hdc dc) override { return G().CreateCompatibleDC(dc); }
  bool DeleteDC(Hdc dc) override { return G().DeleteDC(dc); }
  Hbitmap CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) override {
    return G().CreateCompatibleBitmap(dc, w, h);
  }
  int GetDeviceCaps(Hdc dc, int index) override { return G().GetDeviceCaps(dc, index); }
  Hbitmap SelectBitmap(Hdc dc, Hbitmap b) override { return G().SelectBitmap(dc, b); }
  Hfont SelectFont(Hdc dc, Hfont f) override { return G().SelectFont(dc, f); }
  bool DeleteBitmap(Hbitmap b) override { return G().DeleteBitmap(b); }
  bool DeleteFont(Hfont f) override { return G().DeleteFont(f); }
  bool DeleteBrush(Hbrush b) override { return G().DeleteBrush(b); }
  // `bits` is passed on as a bare pointer, so the caller's buffer has to stay alive for the length
  // of the call.
  int SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                        std::int32_t src_x, std::int32_t src_y, std::uint32_t start_scan,
                        std::uint32_t lines, const void* bits, const BitmapInfoHeader& info,
                        std::uint32_t usage) override {
    return G().SetDIBitsToDevice(dc, x, y, w, h, src_x, src_y, start_scan, lines, bits, info,
                                 usage);
  }
  bool BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc src,
              std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) override {
    return G().BitBlt(dst, x, y, w, h, src, src_x, src_y, rop);
  }
  Hbrush CreateSolidBrush(std::uint32_t colorref) override {
    return G().CreateSolidBrush(colorref);
  }
  Hbrush GetStockBrush(int index) override { return G().GetStockBrush(index); }
  Hpen GetStockPen(int index) override { return G().GetStockPen(index); }
  Hbrush SelectBrush(Hdc dc, Hbrush b) override { return G().SelectBrush(dc, b); }
  Hpen SelectPen(Hdc dc, Hpen p) override { return G().SelectPen(dc, p); }
  bool Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) override {
    return G().Ellipse(dc, left, top, right, bottom);
  }
  bool RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) override {
    return G().RoundRect(dc, left, top, right, bottom, corner_w, corner_h);
  }
  // The icon comes from the user interface's loading calls, whose backend belongs to the same
  // X11Backend as this GDI.
  bool DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                  std::int32_t h, std::uint32_t flags) override {
    return G().DrawIconEx(dc, x, y, icon, w, h, flags);
  }
  int FillRect(Hdc dc, const WinRect& r, Hbrush b) override { return G().FillRect(dc, r, b); }
  bool GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                    std::span<const GradientRect> rects, std::uint32_t mode) override {
    return G().GradientFill(dc, vertices, rects, mode);
  }
  int SetBkMode(Hdc dc, int mode) override { return G().SetBkMode(dc, mode); }
  std::uint32_t SetBkColor(Hdc dc, std::uint32_t colorref) override {
    return G().SetBkColor(dc, colorref);
  }
  std::uint32_t SetTextColor(Hdc dc, std::uint32_t colorref) override {
    return G().SetTextColor(dc, colorref);
  }
  int SaveDC(Hdc dc) override { return G().SaveDC(dc); }
  bool RestoreDC(Hdc dc, int saved) override { return G().RestoreDC(dc, saved); }
  int IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) override {
    return G().IntersectClipRect(dc, left, top, right, bottom);
  }
  Hfont CreateFont(const FontRequest& f) override { return G().CreateFont(f); }
  // `m` is the caller's own structure, handed on by reference for the backend to fill.
  bool GetTextMetrics(Hdc dc, TextMetric& m) override { return G().GetTextMetrics(dc, m); }
  std::string GetTextFace(Hdc dc) override { return G().GetTextFace(dc); }
  // `r` is handed on by reference, so a change the backend makes to it reaches the caller.
  int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) override {
    return G().DrawText(dc, text, r, format);
  }

 private:
  // The GDI half of the thread's X11Backend, looked up on each call like Ui().
  Gdi& G() { return *table_->ForThread().ui.gdi; }
  const std::shared_ptr<DisplayTable> table_;
};

// Puts the window queries to the thread's display. A window id means something only on the display
// that gave it, so ids should not be carried from one desktop to another.
class RoutedWindowProcesses final : public WindowProcesses {
 public:
  explicit RoutedWindowProcesses(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  WindowHandle WindowFromPoint(ScreenPoint point) override { return W().WindowFromPoint(point); }
  WindowHandle RootAncestor(WindowHandle window) override { return W().RootAncestor(window); }
  WindowHandle ForegroundWindow() override { return W().ForegroundWindow(); }
  std::optional<ScreenPoint> CursorPos() override { return W().CursorPos(); }
  uint32_t WindowProcessId(WindowHandle window) override { return W().WindowProcessId(window); }
  // Reads the same label folder whichever display is chosen, yet still goes through the table and
  // so makes the display's set if there is none.
  base::Result<uint32_t> ProcessIntegrity(uint32_t pid) override {
    return W().ProcessIntegrity(pid);
  }
  base::Result<uint32_t> OwnIntegrity() override { return W().OwnIntegrity(); }
  uint32_t OwnProcessId() override { return W().OwnProcessId(); }
  // A listing has to stay on one display from start to end: `after` is looked for among the
  // windows of the current one, and the X11 implementation returns 0 when it is not there.
  WindowHandle NextTopLevelWindow(WindowHandle after, std::string_view class_name) override {
    return W().NextTopLevelWindow(after, class_name);
  }
  bool IsWindowVisible(WindowHandle window) override { return W().IsWindowVisible(window); }
  WindowHandle DialogItem(WindowHandle parent, int32_t id) override {
    return W().DialogItem(parent, id);
  }

 private:
  WindowProcesses& W() { return *table_->ForThread().window_processes; }
  const std::shared_ptr<DisplayTable> table_;
};

// Reports the monitors of the thread's display, as its capture backend sees them.
class RoutedMonitors final : public Monitors {
 public:
  explicit RoutedMonitors(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  std::vector<MonitorInfo> EnumDisplayMonitors() override { return M().EnumDisplayMonitors(); }
  // Answered by the capture backend, whereas the method of the same name in RoutedUserInterface is
  // answered by the UI backend.
  int GetSystemMetrics(int index) override { return M().GetSystemMetrics(index); }

 private:
  Monitors& M() { return *table_->ForThread().capture.monitors; }
  const std::shared_ptr<DisplayTable> table_;
};

// Forwards cursor queries to the capture backend; a cursor handle should go back to the display it
// came from.
class RoutedCursors final : public Cursors {
 public:
  explicit RoutedCursors(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  bool GetCursorInfo(CursorInfo& info) override { return C().GetCursorInfo(info); }
  std::optional<CursorIconInfo> GetIconInfo(Hcursor cursor) override {
    return C().GetIconInfo(cursor);
  }
  Hcursor LoadCursor(std::uint16_t id) override { return C().LoadCursor(id); }
  // The canvas belongs to the caller and is not routed: its own calls do not pass through the
  // table, even after the thread has changed desktop.
  std::unique_ptr<CursorCanvas> NewCursorCanvas() override { return C().NewCursorCanvas(); }

 private:
  Cursors& C() { return *table_->ForThread().capture.cursors; }
  const std::shared_ptr<DisplayTable> table_;
};

// Chooses the display only when a duplication is started.
class RoutedDesktopDuplication final : public DesktopDuplication {
 public:
  explicit RoutedDesktopDuplication(std::shared_ptr<DisplayTable> table)
      : table_(std::move(table)) {}
  // The returned object is used directly, without the table, so a thread that moves to another
  // desktop has to ask for a new one to follow it.
  base::Result<std::unique_ptr<OutputDuplication>> DuplicateOutput(const WinRect& area) override {
    return D().DuplicateOutput(area);
  }

 private:
  DesktopDuplication& D() { return *table_->ForThread().capture.desktop_duplication; }
  const std::shared_ptr<DisplayTable> table_;
};

// Chooses the display for each copy, so successive copies follow the thread's desktop.
class RoutedScreenCopy final : public ScreenCopy {
 public:
  explicit RoutedScreenCopy(std::shared_ptr<DisplayTable> table) : table_(std::move(table)) {}
  // `image` is a view of the caller's buffer, which the backend fills; the wrapper neither
  // allocates nor checks its size.
  base::Error Copy(const WinRect& area, bool draw_cursor, std::span<std::uint8_t> image) override {
    return table_->ForThread().capture.screen_copy->Copy(area, draw_cursor, image);
  }

 private:
  const std::shared_ptr<DisplayTable> table_;
};

// SendInput as Windows filters it: nothing from a thread whose desktop is not the input
// desktop, and no key or button for a window of a process above the sender's integrity (the
// pointer still moves). The target is read once per call, before it: the focus for the keys,
// the window under the pointer for the buttons and wheels.
class DesktopSyntheticInput final : public SyntheticInput {
 public:
  DesktopSyntheticInput(std::shared_ptr<DisplayTable> table,
                        std::shared_ptr<InputDesktop> input_desktop)
      : table_(std::move(table)), input_desktop_(std::move(input_desktop)) {}

  // Returns 0 when the desktop test fails, the backend's count when nothing is held back, and the
  // full record count when something was. With keys and buttons both blocked, a key, a button
  // press without movement and a movement with a press leave one plain movement to send, and the
  // result is 3.
  uint32_t SendInput(std::span<const InputRecord> records) override {
    base::Result<std::string> input = input_desktop_->Name();
    // An input desktop whose name cannot be read counts as a different one, so nothing is sent.
    if (!input || *input != table_->Desktops().ThreadDesktopName()) return 0;
    // Taken once, so the checks and the sending use the same display.
    DisplayBackends& backends = table_->ForThread();
    WindowProcesses& windows = *backends.window_processes;
    bool keys = false;
    bool buttons = false;
    for (const InputRecord& r : records) {
      if (r.type == kInputKeyboard) keys = true;
      // With the movement flags masked out, whatever remains is a button or wheel action. A pure
      // movement leaves 0 and needs no check of its target.
      if (r.type == kInputMouse && (r.flags & ~(kMouseMove | kMouseAbsolute | kMouseVirtualDesk))) {
        buttons = true;
      }
    }
    // The focus is asked for only when the batch has a key in it, which spares pure mouse input
    // the queries.
    const bool keys_blocked = keys && Above(windows, windows.ForegroundWindow());
    bool buttons_blocked = false;
    if (buttons) {
      std::optional<ScreenPoint> at = windows.CursorPos();
      // The window under the pointer may be an inner one, so its top-level ancestor is judged.
      // Over the bare desktop that is the root, which has no process and blocks nothing.
      buttons_blocked = at && Above(windows, windows.RootAncestor(windows.WindowFromPoint(*at)));
    }
    // The usual case: the records go on untouched, in one batch.
    if (!keys_blocked && !buttons_blocked) return backends.synthetic_input->SendInput(records);
    // Filled in the order of `records`, so the movements and keys that remain keep their sequence.
    std::vector<InputRecord> kept;
    for (const InputRecord& r : records) {
      if (r.type == kInputKeyboard && keys_blocked) continue;
      if (r.type == kInputMouse && buttons_blocked) {
        InputRecord move = r;
        // Strips the action and keeps the movement with its coordinate flags: a movement with a
        // button press becomes a movement, while a press alone has nothing left and is dropped by
        // the test below.
        move.flags &= kMouseMove | kMouseAbsolute | kMouseVirtualDesk;
        // Holds the wheel amount or the extra button's number, which has no meaning once the
        // action is gone.
        move.mouse_data = 0;
        if (!(move.flags & kMouseMove)) continue;
        kept.push_back(move);
        continue;
      }
      kept.push_back(r);
    }
    // The backend's count is not used here, since it would show that records were left out.
    if (!kept.empty()) backends.synthetic_input->SendInput(kept);
    // Windows does not tell the sender that its input was held back.
    return static_cast<uint32_t>(records.size());
  }

 private:
  // Whether the window's process runs above this one's integrity (an unreadable level is not).
  static bool Above(WindowProcesses& windows, WindowHandle window) {
    const uint32_t pid = window ? windows.WindowProcessId(window) : 0;
    // Pid 0 stands for no window, the root or an unknown process. A program's own windows need no
    // comparison, which saves both label reads.
    if (pid == 0 || pid == windows.OwnProcessId()) return false;
    base::Result<uint32_t> theirs = windows.ProcessIntegrity(pid);
    base::Result<uint32_t> own = windows.OwnIntegrity();
    // The comparison is strict, so equal levels pass. If this process's own level cannot be read
    // it counts as medium: a high target is then above it and a medium one is not.
    return theirs && *theirs > (own ? *own : kIntegrityMedium);
  }

  const std::shared_ptr<DisplayTable> table_;
  // Asked on each SendInput, so a switch of the input desktop counts from the next call.
  const std::shared_ptr<InputDesktop> input_desktop_;
};

}  // namespace

// Opens no display itself: the table starts empty and fills as threads make their first calls.
// Each facility holds a share of the table, so it lives as long as the last of them.
DesktopFacilities NewDesktopFacilities(std::shared_ptr<LinuxDesktops> desktops,
                                       std::shared_ptr<InputDesktop> input_desktop,
                                       std::filesystem::path platform_root) {
  // One table for all the facilities; with a table each, a display would get a separate set of
  // backends per facility, and handles could not pass from the user interface to the GDI.
  auto table = std::make_shared<DisplayTable>(std::move(desktops), std::move(platform_root));
  DesktopFacilities f;
  f.user_interface = std::make_shared<RoutedUserInterface>(table);
  f.gdi = std::make_shared<RoutedGdi>(table);
  // The only facility that also needs the input desktop, so the pointer is moved into it.
  f.synthetic_input = std::make_shared<DesktopSyntheticInput>(table, std::move(input_desktop));
  f.window_processes = std::make_shared<RoutedWindowProcesses>(table);
  f.monitors = std::make_shared<RoutedMonitors>(table);
  f.desktop_duplication = std::make_shared<RoutedDesktopDuplication>(table);
  f.screen_copy = std::make_shared<RoutedScreenCopy>(table);
  f.cursors = std::make_shared<RoutedCursors>(table);
  return f;
}

}  // namespace vls::platform
