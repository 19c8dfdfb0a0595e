// The X11 window system behind NewX11UserInterface: its state and the methods its files share.
// Each part of the work has a file of its own: window_system_x11.cpp (classes, resources,
// metrics, the forwarding to the built-in controls), window_lifecycle_x11.cpp (creation,
// destruction, showing), message_loop_x11.cpp (queues, posts, timers),
// default_window_proc_x11.cpp, event_reader_x11.cpp (X events to messages), input_x11.cpp
// (capture, cursor, focus, keys), paint_x11.cpp and control_host_x11.cpp; window_geometry_x11.cpp,
// window_state_x11.cpp and foreign_windows_x11.cpp.
//
// One mutex guards every table; it is never held while a window procedure, the clock or GDI
// runs.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/ui/clipboard_x11.hpp"
#include "agent/internal/platform/linux/ui/key_translation_x11.hpp"
#include "agent/internal/platform/linux/ui/message_queue.hpp"
#include "agent/internal/platform/linux/ui/x11_user_interface.hpp"

namespace vls::platform {

// A window of another process (FindWindow): this tag over its X id. Our own handles stay below.
inline constexpr std::uintptr_t kForeignWindowTag = std::uintptr_t{1} << 40;
// The "APP" icon, once registered (standard icons and cursors keep their resource number).
inline constexpr Hicon kAppIcon{1};

// Whether a handle is set (handles are enums, with no conversion to bool).
template <typename Handle>
constexpr bool IsSet(Handle h) {
  return static_cast<std::uintptr_t>(h) != 0;
}

// The mouse buttons' virtual keys, which the reader keeps for GetKeyState.
inline constexpr std::uint32_t kVkLButton = 0x01;
inline constexpr std::uint32_t kVkRButton = 0x02;

// WINDOWPOS flags Windows sets itself: the client area kept its size, its place.
inline constexpr std::uint32_t kSwpNoClientSize = 0x0800;
inline constexpr std::uint32_t kSwpNoClientMove = 0x1000;

// A size as X takes it: at least 1 (X has no empty window), at most what 16 bits hold.
inline std::uint16_t XDimension(std::int32_t v) {
  return static_cast<std::uint16_t>(v < 1 ? 1 : v > 32767 ? 32767 : v);
}

// The key of a class name in the class table: names compare without (ASCII) case, as on
// Windows.
std::string ClassKey(std::string_view name);

// The calling thread's id, as the windows record their owner.
pid_t CurrentThread();
// The messages whose parameters are pointers, which never travel between threads' queues.
bool IsPointerCarryingMessage(std::uint32_t message);
// The _NET_WM_ICON value of the registered "APP" icon; empty when there is none.
std::vector<std::uint32_t> AppIconProperty();

struct ClassRecord {
  WindowClass wc;
  std::uint16_t atom = 0;
  std::shared_ptr<const WindowProc> proc;
};

struct WindowRecord {
  Hwnd hwnd{};
  xcb_window_t xid = 0;
  std::shared_ptr<const ClassRecord> cls;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  Hwnd parent{};
  std::uintptr_t id = 0;
  std::string title;
  WinRect rect;  // in the parent's client coordinates; the screen's for a top-level window
  pid_t thread = 0;
  UpdateRegion update;
  bool track_leave = false;
  bool focus_cues_hidden = true;  // of a top-level window
  bool menu = false;  // a popup menu's: override-redirect, the keyboard with the capture
  // A topmost no-activate popup: override-redirect, so that no window manager frames, moves or
  // stacks it; its WM_DELETE_WINDOW, which no close box of a manager can send, is another
  // client asking it to close.
  bool unmanaged = false;
  bool gone = false;    // destroyed by another client, or its display connection lost
  bool framed = false;  // of a top-level window: a window manager's frame holds it
  std::uint32_t configure_sequence = 0;  // the request of the program's last move or size
  bool destroying = false;
};

struct TimerRecord {
  Hwnd hwnd{};
  std::uintptr_t id = 0;               // WM_TIMER's wParam; the control timer's id
  std::function<void()> control_fire;  // a control's own timer; empty for WM_TIMER
  std::uint32_t ms = 0;
  pid_t thread = 0;
  std::uint64_t generation = 0;
  base::StopFunc stop;
  bool pending = false;
  std::uint64_t pending_order = 0;
};

class WindowSystemX11 final : public X11UserInterface {
 public:
  explicit WindowSystemX11(X11UserInterfaceOptions options);
  ~WindowSystemX11() override;
  // Made by the factory once the object is shared (the controls keep a reference to it).
  void StartControls();

  // UserInterface.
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

  // ControlHost.
  std::uint32_t StyleOf(Hwnd hwnd) override;
  std::uint32_t ExStyleOf(Hwnd hwnd) override;
  std::string ClassNameOf(Hwnd hwnd) override;
  std::vector<Hwnd> ChildrenOf(Hwnd parent) override;
  Hwnd TopLevelOf(Hwnd hwnd) override;
  bool FocusCuesHidden(Hwnd top_level) override;
  void ShowFocusCues(Hwnd top_level) override;
  std::uint64_t StartControlTimer(Hwnd hwnd, std::uint32_t ms, std::function<void()> fire) override;
  void StopControlTimer(std::uint64_t id) override;
  void MakeMenuWindow(Hwnd hwnd, std::uint32_t background) override;
  std::optional<std::string> ClipboardText() override;
  void SetClipboardText(std::string text) override;

  // X11UserInterface.
  xcb_window_t XWindowOf(Hwnd hwnd) override;

 private:
  // The connection, opened (and the event reader started) at the first call; null without a
  // display.
  xcb_connection_t* Display();
  void StartReader(xcb_connection_t* c);
  void ReadEvents();
  void HandleEvent(const xcb_generic_event_t* event);
  void HandlePointerEvent(const xcb_generic_event_t* event);
  void HandleKeyEvent(const xcb_key_press_event_t* event, bool press);
  void HandleFocusEvent(xcb_window_t window, bool in);
  // On the window's thread, once it is no longer active: the focus it held is lost.
  void KillFocusWithin(Hwnd top_level);
  void HandleClientMessage(const xcb_client_message_event_t* event);
  void HandleConfigure(const xcb_configure_notify_event_t* event);
  void HandleReparent(const xcb_reparent_notify_event_t* event);
  void HandleDestroyed(const xcb_destroy_notify_event_t* event);
  // Every window left is gone: each top-level one is asked to close.
  void HandleConnectionLost();
  // The caption drag: a mouse message of the thread while one runs (consumed), and its start.
  void ContinueDrag(const Msg& msg);
  void StartDrag(Hwnd hwnd, WinPoint grab);
  // For a button press on a top-level window: its WM_NCHITTEST answer at the message's point.
  std::uint16_t HitTest(const Msg& msg);

  // Caller holds mu_.
  WindowRecord* Find(Hwnd hwnd);
  WindowRecord* FindByX(xcb_window_t xid);
  ThreadQueue& QueueOf(pid_t thread);
  Hwnd TopLevelLocked(Hwnd hwnd);
  bool IsInTreeLocked(Hwnd root, Hwnd hwnd);       // hwnd is root or one of its descendants
  bool VisibleLocked(const WindowRecord& w);       // it and its ancestors shown
  std::vector<Hwnd> DescendantsLocked(Hwnd root);  // pre-order, creation order
  void WakeLocked(pid_t thread);
  void QueueTaskLocked(pid_t thread, std::function<void()> task);
  void AddInputLocked(pid_t thread, InputEvent event);
  // A message's time (now) and cursor position (where the reader last saw the pointer), as
  // Windows stamps what it queues.
  void Stamp(Msg& m) const;
  void NotePointer(std::int32_t x, std::int32_t y);

  // The window procedure of hwnd, run on the calling thread (no lock held).
  LResult CallProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l);
  bool OnOwnThread(Hwnd hwnd);
  // Where hwnd is and how large, after a change: the X request and the messages of Windows.
  bool ApplyPosition(Hwnd hwnd, std::optional<WinRect> rect, std::uint32_t swp_flags);
  void SetVisible(Hwnd hwnd, bool visible);
  LResult DefaultSetCursor(Hwnd hwnd, WParam w, LParam l);
  void StoreTitle(Hwnd hwnd, std::string title);
  std::string StoredTitle(Hwnd hwnd);
  std::string CrossThreadText(Hwnd hwnd);  // GetWindowText's from another thread

  // The message loop's next message (message_loop_x11.cpp); wait: block until there is one.
  bool NextMessage(Msg& msg, Hwnd filter, bool remove, bool wait);
  bool TakeInput(ThreadQueue& q, Hwnd filter, bool remove, Msg& msg, InputEvent* taken);
  void FireTimer(std::uint64_t key, std::uint64_t generation);
  void ArmTimer(std::uint64_t key, std::uint64_t generation);
  void StopTimersOf(Hwnd hwnd);
  std::uint32_t NowMs() const;

  // Foreign windows (window_lifecycle_x11.cpp).
  base::Error PostToForeign(xcb_window_t xid, std::uint32_t message, WParam w, LParam l);

  xcb_cursor_t XCursorOf(Hcursor c);

  X11UserInterfaceOptions options_;
  std::shared_ptr<X11Connection> connection_;
  const base::Clock& clock_;
  std::unique_ptr<BuiltInControls> controls_;

  std::mutex reader_mu_;  // the start of the reader
  bool reader_started_ = false;
  std::thread reader_;
  xcb_window_t helper_window_ = 0;  // never shown: the reader's stop, the clipboard's requests
  X11Keyboard keyboard_;            // the reader's
  std::unique_ptr<ClipboardX11> clipboard_;

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const ClassRecord>> classes_;  // by folded name
  std::uint16_t next_atom_ = 0xC000;
  std::map<Hwnd, WindowRecord> windows_;  // by handle: creation order
  std::map<xcb_window_t, Hwnd> by_xid_;
  std::uintptr_t next_handle_ = 0x10000;
  std::map<pid_t, std::unique_ptr<ThreadQueue>> queues_;
  std::map<std::uint64_t, TimerRecord> timers_;
  std::uint64_t next_timer_ = 1;
  std::uint64_t next_pending_order_ = 1;
  Hwnd capture_{};
  bool keyboard_grabbed_ = false;  // for the capture of a menu's window
  bool pointer_grabbed_ = false;   // the capture holds a grab of its own, not a press's
  Hcursor cursor_{};
  std::map<Hcursor, xcb_cursor_t> x_cursors_;
  xcb_font_t cursor_font_ = 0;
  std::uint32_t next_key_text_ = 1;

  // The reader's view of the pointer and the keys (GetKeyState reads them from any thread).
  std::atomic<xcb_window_t> pointer_window_{0};
  std::atomic<std::uint64_t> pointer_at_{0};  // on the screen: x in the high half, y in the low
  std::atomic<xcb_window_t> active_xid_{0};   // the top-level window last given the X focus
  xcb_window_t click_activated_xid_ = 0;      // the reader's: focus given by a click, not yet in
  std::array<std::atomic<bool>, 256> held_{};
  struct LastClick {
    xcb_window_t xid = 0;
    std::uint8_t button = 0;
    xcb_timestamp_t time = 0;
    int x = 0, y = 0;
  } last_click_;
};

}  // namespace vls::platform
