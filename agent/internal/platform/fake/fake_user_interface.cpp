/*
 * Simulates windows, window classes and a message queue in memory. The platform functions first
 * write themselves to the log shared with FakeGdi, then, where they support it, answer with an
 * injected failure, and after that take the state's lock to read or change it. Creating, moving,
 * showing or destroying a window sends no messages: a window procedure runs only through
 * DispatchMessage or SendMessage. The lock is not recursive, so procedures and the dialog handler
 * are called after it is released and may call back into this object.
 */
#include "agent/internal/platform/fake/fake_user_interface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/system_metrics.hpp"
#include "base/unicode.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// The one module handle GetModuleHandle gives. It is fixed, so a test can expect it in the record,
// where it reads 4194304 because handles are written in decimal.
constexpr Hinstance kFakeInstance = static_cast<Hinstance>(0x400000);

// FailOn leaves the code at 0 when the test names only a function. Windows uses 0 for success, so
// kErrorInvalidParameter replaces it and the call still reports an error.
base::Error InjectedError(std::uint32_t code) {
  return FromCode(code != 0 ? code : kErrorInvalidParameter);
}

// A window's right or bottom edge. Callers may place windows anywhere an int holds (a rounded
// 1e12 comes out as INT_MAX): the edge stops at the int's range instead of overflowing.
std::int32_t FarEdge(std::int32_t origin, std::int32_t size) {
  // Added in 64 bits, because the 32-bit sum could overflow before the clamp sees it: 2147483647 +
  // 100 ends at 2147483647.
  const std::int64_t edge = std::int64_t{origin} + size;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      edge, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Pads to four digits, so message 0x12 reads 0x0012 in the record, unlike flags, which HexText
// leaves unpadded.
std::string MessageText(std::uint32_t message) { return fmt::format("0x{:04X}", message); }

std::string_view FunctionName(OptionalFunction f) {
  switch (f) {
    case OptionalFunction::kDwmSetWindowAttribute:
      return "DwmSetWindowAttribute";
    case OptionalFunction::kSetProcessDpiAwarenessContext:
      return "SetProcessDpiAwarenessContext";
    case OptionalFunction::kSetProcessDPIAware:
      return "SetProcessDPIAware";
    case OptionalFunction::kGetDpiForSystem:
      return "GetDpiForSystem";
  }
  // Reached only by a value outside the enumerators above. Without a default label, compilers can
  // warn when a new enumerator has no case.
  return "?";
}

}  // namespace

// What the functions share, guarded by `mu`. The methods of State take no lock themselves: the
// caller must hold it for the call and for as long as it uses a returned pointer.
struct FakeUserInterface::State {
  mutable std::mutex mu;
  // Lists what is absent, so with the set empty at the start every optional function is available.
  std::set<OptionalFunction> missing;
  bool app_icon = false;
  int screen_w = 1920, screen_h = 1080;
  std::uint32_t dpi = 96;
  WinPoint cursor;
  // One queue serves all windows and threads; the window filters of GetMessage and PeekMessage are
  // recorded but do not select from it.
  std::deque<Msg> queue;
  std::function<bool(Hwnd, const Msg&)> dialog_handler;
  // The keys keep the spelling they were registered with and are looked up exactly. Where case
  // must not matter, the code walks the map with EqualFold instead.
  std::map<std::string, WindowClass, std::less<>> classes;
  std::map<Hwnd, Window> windows;
  // The first class registered gets 0xC000 and the next 0xC001. The built-in classes and failed
  // registrations use up no number.
  std::uint16_t next_atom = 0xC000;
  Hwnd focus{}, foreground{}, capture{};
  Hcursor cursor_shape{};

  // The pointer goes into the map and stays valid until that window is erased, even when others
  // are added.
  Window* Find(Hwnd hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
  }
  // The screen position of the window's client area (the window rectangle, frames aside).
  WinPoint Origin(Hwnd hwnd) {
    WinPoint p;
    // Rect is relative to the parent, so the offsets are summed up the chain: a child at (10,20)
    // in a window at (100,50) gives (110,70). The walk stops at the first handle that has no
    // window, and nothing is added for an unknown `hwnd`.
    for (Window* w = Find(hwnd); w; w = Find(w->Parent)) {
      p.X += w->Rect.Left;
      p.Y += w->Rect.Top;
    }
    return p;
  }
  // Null when the window is unknown or its class has been unregistered since the window was
  // created. The procedure is returned by value so that callers can release the lock before
  // running it.
  WindowProc ProcOf(Hwnd hwnd) {
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    auto it = classes.find(w->Class);
    return it == classes.end() ? nullptr : it->second.Proc;
  }
};

// BUTTON and EDIT exist from the start, so controls can be created without registering them, and
// registering either name again fails.
FakeUserInterface::FakeUserInterface(FakeGdi& gdi) : gdi_(gdi), state_(std::make_unique<State>()) {
  state_->classes["BUTTON"] = WindowClass{.Name = "BUTTON"};
  state_->classes["EDIT"] = WindowClass{.Name = "EDIT"};
}

// Defined here because the unique_ptr can delete State only where its definition is visible.
FakeUserInterface::~FakeUserInterface() = default;

// Changes more than the answer of IsAvailable: a function made absent also fails when called.
// GetDpiForSystem then gives 0, the two awareness setters give false and DwmSetWindowAttribute
// gives kErrorProcNotFound.
void FakeUserInterface::SetAvailable(OptionalFunction f, bool present) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (present) {
    state_->missing.erase(f);
  } else {
    state_->missing.insert(f);
  }
}

void FakeUserInterface::SetAppIcon(bool present) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->app_icon = present;
}

void FakeUserInterface::SetScreen(int width, int height) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->screen_w = width;
  state_->screen_h = height;
}

// Affects GetDpiForSystem alone; the screen size and window rectangles are not scaled.
void FakeUserInterface::SetSystemDpi(std::uint32_t dpi) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->dpi = dpi;
}

void FakeUserInterface::SetCursorPosition(WinPoint screen) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cursor = screen;
}

// Unlike PostMessage, this leaves no trace in the log and accepts a handle that belongs to no
// window.
void FakeUserInterface::QueueMessage(const Msg& msg) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->queue.push_back(msg);
}

void FakeUserInterface::SetDialogHandler(std::function<bool(Hwnd, const Msg&)> handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->dialog_handler = std::move(handler);
}

// Gives a copy, so later calls do not change what the test holds. Looking here is not recorded and
// does not disturb expectations about the log.
std::optional<FakeUserInterface::Window> FakeUserInterface::WindowOf(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  if (!w) return std::nullopt;
  return *w;
}

// The name must have its registered spelling: "BUTTON" is found, "button" is not.
std::optional<WindowClass> FakeUserInterface::ClassOf(std::string_view name) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->classes.find(name);
  if (it == state_->classes.end()) return std::nullopt;
  return it->second;
}

bool FakeUserInterface::IsAvailable(OptionalFunction f) {
  Log().Record(fmt::format("IsAvailable {}", FunctionName(f)));
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->missing.contains(f);
}

base::Result<std::uint16_t> FakeUserInterface::RegisterClassEx(const WindowClass& c) {
  Log().Record(fmt::format("RegisterClassEx {} {} {} {} {} {}", QuotedText(c.Name),
                           HexText(c.Style), HandleText(c.Instance), HandleText(c.Icon),
                           HandleText(c.Cursor), HandleText(c.Background)));
  // Checked after Record, so a failed call still shows in the log, and before any state changes,
  // so it leaves no class behind. The other functions with injected failures keep this order.
  if (auto code = Log().FailureOf("RegisterClassEx")) return base::Fail(InjectedError(*code));
  std::lock_guard<std::mutex> lock(state_->mu);
  // A walk and not a lookup, since class names clash whatever their case: "Edit" is refused
  // because of the built-in "EDIT".
  for (const auto& [name, known] : state_->classes) {
    if (base::EqualFold(name, c.Name)) return base::Fail(FromCode(kErrorClassAlreadyExists));
  }
  state_->classes[c.Name] = c;
  return state_->next_atom++;
}

base::Error FakeUserInterface::UnregisterClass(std::string_view name, Hinstance instance) {
  Log().Record(fmt::format("UnregisterClass {} {}", QuotedText(name), HandleText(instance)));
  if (auto code = Log().FailureOf("UnregisterClass")) return InjectedError(*code);
  std::lock_guard<std::mutex> lock(state_->mu);
  // The name must match the registered spelling exactly. It is turned into a string because
  // map::erase accepts a string_view as key only from C++23. Windows of the class stay, but
  // messages to them find no procedure any more.
  if (state_->classes.erase(std::string(name)) == 0) return FromCode(kErrorCannotFindWndClass);
  return {};
}

Hinstance FakeUserInterface::GetModuleHandle() {
  Log().Record("GetModuleHandle");
  return kFakeInstance;
}

Hicon FakeUserInterface::LoadIcon(Hinstance instance, std::string_view resource) {
  Log().Record(fmt::format("LoadIcon {} {}", HandleText(instance), QuotedText(resource)));
  if (Log().FailureOf("LoadIcon")) return Hicon{};
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only the resource "APP", in this spelling, has an icon, and only after SetAppIcon(true).
  return state_->app_icon && resource == "APP" ? kFakeAppIcon : Hicon{};
}

// The size is recorded but does not affect the handle, which is the one LoadIcon gives.
Hicon FakeUserInterface::LoadIconSized(Hinstance instance, std::string_view resource,
                                       std::int32_t w, std::int32_t h) {
  Log().Record(
      fmt::format("LoadIconSized {} {} {} {}", HandleText(instance), QuotedText(resource), w, h));
  if (Log().FailureOf("LoadIconSized")) return Hicon{};
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->app_icon && resource == "APP" ? kFakeAppIcon : Hicon{};
}

bool FakeUserInterface::DestroyIcon(Hicon icon) {
  Log().Record(fmt::format("DestroyIcon {}", HandleText(icon)));
  // Nothing is tracked: destroying the application icon succeeds each time, and LoadIcon still
  // gives it afterwards.
  return icon == kFakeAppIcon;
}

Hicon FakeUserInterface::LoadStandardIcon(std::uint16_t id) {
  Log().Record(fmt::format("LoadStandardIcon {}", id));
  if (Log().FailureOf("LoadStandardIcon")) return Hicon{};
  // The id itself serves as the handle, so a record that shows icon 32512 tells which standard
  // icon was used. LoadCursor does the same.
  return static_cast<Hicon>(id);
}

Hcursor FakeUserInterface::LoadCursor(std::uint16_t standard_id) {
  Log().Record(fmt::format("LoadCursor {}", standard_id));
  if (Log().FailureOf("LoadCursor")) return Hcursor{};
  return static_cast<Hcursor>(standard_id);
}

base::Result<Hwnd> FakeUserInterface::CreateWindowEx(const WindowCreation& w) {
  Log().Record(fmt::format("CreateWindowEx {} {} {} {} {} {} {} {} {} {}", HexText(w.ExStyle),
                           QuotedText(w.ClassName), QuotedText(w.Title), HexText(w.Style), w.X, w.Y,
                           w.Width, w.Height, HandleText(w.Parent), w.MenuOrId));
  if (auto code = Log().FailureOf("CreateWindowEx")) return base::Fail(InjectedError(*code));
  std::lock_guard<std::mutex> lock(state_->mu);
  std::string class_name;
  for (const auto& [name, known] : state_->classes) {
    // The window stores the registered spelling, not the caller's, because ProcOf looks the class
    // up exactly. A window asked for as "button" is kept as "BUTTON".
    if (base::EqualFold(name, w.ClassName)) class_name = name;
  }
  if (class_name.empty()) return base::Fail(FromCode(kErrorCannotFindWndClass));
  if (w.Parent != Hwnd{} && !state_->Find(w.Parent)) {
    return base::Fail(FromCode(kErrorInvalidWindowHandle));
  }
  // Taken after the checks, so a refused creation uses up no handle and the numbers a test expects
  // do not shift.
  const Hwnd hwnd = static_cast<Hwnd>(gdi_.NewHandle());
  // The style sets the first Enabled and Visible; EnableWindow and ShowWindow later change those
  // two and leave Style as it was created. Rect holds edges and not a size: X 100 with Width 300
  // gives Right 400.
  state_->windows[hwnd] = Window{
      .Class = class_name,
      .Title = w.Title,
      .Style = w.Style,
      .ExStyle = w.ExStyle,
      .Rect = {w.X, w.Y, FarEdge(w.X, w.Width), FarEdge(w.Y, w.Height)},
      .Enabled = (w.Style & kWsDisabled) == 0,
      .Visible = (w.Style & kWsVisible) != 0,
      .Parent = w.Parent,
      .Id = w.MenuOrId,
  };
  return hwnd;
}

base::Error FakeUserInterface::DestroyWindow(Hwnd hwnd) {
  Log().Record(fmt::format("DestroyWindow {}", HandleText(hwnd)));
  if (auto code = Log().FailureOf("DestroyWindow")) return InjectedError(*code);
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->Find(hwnd)) return FromCode(kErrorInvalidWindowHandle);
  // The window and its descendants.
  std::vector<Hwnd> doomed{hwnd};
  // Indexed because the list grows during the walk, which could invalidate iterators. Each window
  // found is scanned for children in turn: with 2 inside 1 and 3 inside 2, the list goes from {1}
  // to {1,2} to {1,2,3}.
  for (std::size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& [child, w] : state_->windows) {
      if (w.Parent == doomed[i]) doomed.push_back(child);
    }
  }
  // Erased only after the search, since erasing inside the loop over `windows` would invalidate
  // its iterator.
  for (Hwnd h : doomed) state_->windows.erase(h);
  return {};
}

LResult FakeUserInterface::DefWindowProc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  Log().Record(
      fmt::format("DefWindowProc {} {} {} {}", HandleText(hwnd), MessageText(message), w, l));
  // No default handling takes place: WM_CLOSE passed on to here does not destroy the window as it
  // would on Windows.
  return 0;
}

bool FakeUserInterface::IsWindow(Hwnd hwnd) {
  Log().Record(fmt::format("IsWindow {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Find(hwnd) != nullptr;
}

bool FakeUserInterface::ShowWindow(Hwnd hwnd, int command) {
  Log().Record(fmt::format("ShowWindow {} {}", HandleText(hwnd), command));
  std::lock_guard<std::mutex> lock(state_->mu);
  Window* w = state_->Find(hwnd);
  if (!w) return false;
  // Returns the visibility before the call, as Windows does. Every command except kSwHide makes
  // the window visible.
  return std::exchange(w->Visible, command != kSwHide);
}

// Leaves only a record; no WM_PAINT reaches the window procedure.
void FakeUserInterface::UpdateWindow(Hwnd hwnd) {
  Log().Record(fmt::format("UpdateWindow {}", HandleText(hwnd)));
}

bool FakeUserInterface::MoveWindow(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w,
                                   std::int32_t h, bool repaint) {
  Log().Record(fmt::format("MoveWindow {} {} {} {} {} repaint={}", HandleText(hwnd), x, y, w, h,
                           int{repaint}));
  if (Log().FailureOf("MoveWindow")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  Window* window = state_->Find(hwnd);
  if (!window) return false;
  // Position and size are stored as given, relative to the parent for a child window; FarEdge
  // keeps extreme values within the int range.
  window->Rect = {x, y, FarEdge(x, w), FarEdge(y, h)};
  return true;
}

bool FakeUserInterface::SetWindowPos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                     std::int32_t w, std::int32_t h, std::uint32_t flags) {
  // `insert_after` is written as a signed number because Windows has negative special values for
  // it, so HWND_TOPMOST reads -1. It is recorded only: no stacking order is kept.
  Log().Record(fmt::format("SetWindowPos {} {} {} {} {} {} {}", HandleText(hwnd),
                           static_cast<std::intptr_t>(insert_after), x, y, w, h, HexText(flags)));
  if (Log().FailureOf("SetWindowPos")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  Window* window = state_->Find(hwnd);
  if (!window) return false;
  // The move keeps the size and comes first, so that the resize below measures from the new
  // corner. With neither flag set, {10,10,110,60} sent to (200,10) with size 50 x 20 becomes
  // {200,10,300,60} and then {200,10,250,30}.
  if (!(flags & kSwpNoMove))
    window->Rect = {x, y, FarEdge(x, window->Rect.Width()), FarEdge(y, window->Rect.Height())};
  if (!(flags & kSwpNoSize)) {
    window->Rect.Right = FarEdge(window->Rect.Left, w);
    window->Rect.Bottom = FarEdge(window->Rect.Top, h);
  }
  if (flags & kSwpShowWindow) window->Visible = true;
  // Checked last, so hiding wins when both flags are given.
  if (flags & kSwpHideWindow) window->Visible = false;
  return true;
}

WinRect FakeUserInterface::GetClientRect(Hwnd hwnd) {
  Log().Record(fmt::format("GetClientRect {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  // Windows have no frames here, so the client area is as large as the whole window and starts at
  // (0,0). An unknown window gives an empty rectangle.
  return w ? WinRect{0, 0, w->Rect.Width(), w->Rect.Height()} : WinRect{};
}

WinRect FakeUserInterface::GetWindowRect(Hwnd hwnd) {
  Log().Record(fmt::format("GetWindowRect {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  if (!w) return WinRect{};
  // A child's Rect is relative to its parent, while the answer has to be in screen coordinates,
  // hence the sum over the parents.
  const WinPoint origin = state_->Origin(hwnd);
  return {origin.X, origin.Y, origin.X + w->Rect.Width(), origin.Y + w->Rect.Height()};
}

WinRect FakeUserInterface::AdjustWindowRectEx(WinRect client, std::uint32_t style,
                                              std::uint32_t ex_style) {
  Log().Record(fmt::format("AdjustWindowRectEx {} {} {}", RectText(client), HexText(style),
                           HexText(ex_style)));
  return client;  // no frames
}

bool FakeUserInterface::IsWindowEnabled(Hwnd hwnd) {
  Log().Record(fmt::format("IsWindowEnabled {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  return w && w->Enabled;
}

bool FakeUserInterface::EnableWindow(Hwnd hwnd, bool enable) {
  Log().Record(fmt::format("EnableWindow {} {}", HandleText(hwnd), int{enable}));
  std::lock_guard<std::mutex> lock(state_->mu);
  Window* w = state_->Find(hwnd);
  if (!w) return false;
  // Returns whether the window was disabled before, as Windows does: disabling an enabled window
  // gives false. The false for an unknown window looks the same.
  return !std::exchange(w->Enabled, enable);
}

bool FakeUserInterface::IsWindowVisible(Hwnd hwnd) {
  Log().Record(fmt::format("IsWindowVisible {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  return w && w->Visible;
}

Hwnd FakeUserInterface::GetParent(Hwnd hwnd) {
  Log().Record(fmt::format("GetParent {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  return w ? w->Parent : Hwnd{};
}

int FakeUserInterface::GetDlgCtrlID(Hwnd hwnd) {
  Log().Record(fmt::format("GetDlgCtrlID {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  // The id is the MenuOrId given at creation. 0 also comes back for an unknown window.
  return w ? static_cast<int>(w->Id) : 0;
}

bool FakeUserInterface::SetWindowText(Hwnd hwnd, std::string_view text) {
  Log().Record(fmt::format("SetWindowText {} {}", HandleText(hwnd), QuotedText(text)));
  if (Log().FailureOf("SetWindowText")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  Window* w = state_->Find(hwnd);
  if (!w) return false;
  w->Title = std::string(text);
  return true;
}

std::string FakeUserInterface::GetWindowText(Hwnd hwnd) {
  Log().Record(fmt::format("GetWindowText {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  return w ? w->Title : std::string();
}

int FakeUserInterface::GetWindowTextLength(Hwnd hwnd) {
  Log().Record(fmt::format("GetWindowTextLength {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  const Window* w = state_->Find(hwnd);
  // Counted in UTF-16 units and not in the bytes of the title: "é" counts 1, and a character
  // outside the basic plane counts 2.
  return w ? static_cast<int>(base::EncodeUTF16(w->Title).size()) : 0;
}

Hwnd FakeUserInterface::SetFocus(Hwnd hwnd) {
  Log().Record(fmt::format("SetFocus {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns the previous holder. The handle is stored without a lookup and no focus messages are
  // sent, so a test that needs WM_SETFOCUS must send it itself.
  return std::exchange(state_->focus, hwnd);
}

Hwnd FakeUserInterface::GetFocus() {
  Log().Record("GetFocus");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->focus;
}

bool FakeUserInterface::SetForegroundWindow(Hwnd hwnd) {
  Log().Record(fmt::format("SetForegroundWindow {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->foreground = hwnd;
  return true;
}

Hwnd FakeUserInterface::GetForegroundWindow() {
  Log().Record("GetForegroundWindow");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->foreground;
}

bool FakeUserInterface::AllowSetForegroundWindow(std::uint32_t process_id) {
  Log().Record(fmt::format("AllowSetForegroundWindow {}", process_id));
  return true;
}

std::uint32_t FakeUserInterface::GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* process_id) {
  Log().Record(fmt::format("GetWindowThreadProcessId {}", HandleText(hwnd)));
  // Each handle, known or not, is reported as belonging to process 1 and thread 1. `process_id`
  // may be null when the caller wants only the thread.
  if (process_id) *process_id = 1;
  return 1;
}

Hwnd FakeUserInterface::FindWindow(std::string_view class_name) {
  Log().Record(fmt::format("FindWindow {}", QuotedText(class_name)));
  std::lock_guard<std::mutex> lock(state_->mu);
  for (const auto& [hwnd, w] : state_->windows) {
    // Child windows are passed over and the class is compared whatever its case. Of several
    // matches, the one with the lowest handle is returned, since the map is ordered by handle.
    if (w.Parent == Hwnd{} && base::EqualFold(w.Class, class_name)) return hwnd;
  }
  return Hwnd{};
}

bool FakeUserInterface::InvalidateRect(Hwnd hwnd, const WinRect* r, bool erase) {
  Log().Record(fmt::format("InvalidateRect {} {} erase={}", HandleText(hwnd),
                           r ? RectText(*r) : std::string("null"), int{erase}));
  if (Log().FailureOf("InvalidateRect")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  // No update region is kept: the rectangle is found only in the log, and no WM_PAINT is queued.
  return state_->Find(hwnd) != nullptr;
}

Hdc FakeUserInterface::BeginPaint(Hwnd hwnd, PaintStruct& ps) {
  Log().Record(fmt::format("BeginPaint {}", HandleText(hwnd)));
  // Cleared before the first exit, so a failed call does not leave the values of an earlier paint
  // in the caller's structure.
  ps = PaintStruct{};
  if (Log().FailureOf("BeginPaint")) return Hdc{};
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    const Window* w = state_->Find(hwnd);
    if (!w) return Hdc{};
    // The area to paint is the whole client area, whatever was invalidated before.
    ps.Paint = {0, 0, w->Rect.Width(), w->Rect.Height()};
  }
  // Opens a DC for this paint, which EndPaint closes through `ps`; the caller must pass the same
  // structure back.
  ps.Hdc = gdi_.OpenWindowDc(hwnd);
  return ps.Hdc;
}

void FakeUserInterface::EndPaint(Hwnd hwnd, const PaintStruct& ps) {
  Log().Record(fmt::format("EndPaint {} {}", HandleText(hwnd), HandleText(ps.Hdc)));
  (void)gdi_.CloseWindowDc(ps.Hdc);
}

Hdc FakeUserInterface::GetDC(Hwnd hwnd) {
  Log().Record(fmt::format("GetDC {}", HandleText(hwnd)));
  if (Log().FailureOf("GetDC")) return Hdc{};
  // The window is not looked up, so Hwnd{}, which means the screen on Windows, gets a DC as well.
  return gdi_.OpenWindowDc(hwnd);
}

int FakeUserInterface::ReleaseDC(Hwnd hwnd, Hdc dc) {
  Log().Record(fmt::format("ReleaseDC {} {}", HandleText(hwnd), HandleText(dc)));
  return gdi_.CloseWindowDc(dc) ? 1 : 0;
}

int FakeUserInterface::GetMessage(Msg& msg, Hwnd filter) {
  Log().Record(fmt::format("GetMessage {}", HandleText(filter)));
  if (Log().FailureOf("GetMessage")) return -1;
  std::lock_guard<std::mutex> lock(state_->mu);
  // An empty queue does not block but acts as a quit message, so a message loop under test ends
  // once the queued messages are used up.
  if (state_->queue.empty()) {
    msg = Msg{.Message = kWmQuit};
    return 0;
  }
  msg = state_->queue.front();
  state_->queue.pop_front();
  // WM_QUIT is removed from the queue and delivered in `msg`, yet gives 0, which ends the loop. An
  // injected failure gives -1 above, which a loop that only tests for nonzero would take for a
  // message.
  return msg.Message == kWmQuit ? 0 : 1;
}

bool FakeUserInterface::PeekMessage(Msg& msg, Hwnd filter, bool remove) {
  Log().Record(fmt::format("PeekMessage {} {}", HandleText(filter), int{remove}));
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->queue.empty()) return false;
  // Does not wait. A WM_QUIT also gives true here, so the caller must look at the message itself.
  // With `remove` false, the same message is returned by the next call.
  msg = state_->queue.front();
  if (remove) state_->queue.pop_front();
  return true;
}

bool FakeUserInterface::TranslateMessage(const Msg& msg) {
  Log().Record(
      fmt::format("TranslateMessage {} {}", HandleText(msg.Hwnd), MessageText(msg.Message)));
  // Tells whether the message is a key press, but queues no WM_CHAR; a test that needs one must
  // queue it.
  return msg.Message == kWmKeyDown || msg.Message == kWmSysKeyDown;
}

LResult FakeUserInterface::DispatchMessage(const Msg& msg) {
  Log().Record(
      fmt::format("DispatchMessage {} {}", HandleText(msg.Hwnd), MessageText(msg.Message)));
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Only the lookup holds the lock. The procedure may call GetClientRect or DestroyWindow, which
    // would deadlock if the lock were still held.
    proc = state_->ProcOf(msg.Hwnd);
  }
  return proc ? proc(msg.Hwnd, msg.Message, msg.WParam, msg.LParam) : 0;
}

base::Error FakeUserInterface::PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  Log().Record(
      fmt::format("PostMessage {} {} {} {}", HandleText(hwnd), MessageText(message), w, l));
  if (auto code = Log().FailureOf("PostMessage")) return InjectedError(*code);
  std::lock_guard<std::mutex> lock(state_->mu);
  // Hwnd{} is accepted, as a message to the thread and not to a window. DispatchMessage finds no
  // procedure for it and returns 0.
  if (hwnd != Hwnd{} && !state_->Find(hwnd)) return FromCode(kErrorInvalidWindowHandle);
  state_->queue.push_back(Msg{.Hwnd = hwnd, .Message = message, .WParam = w, .LParam = l});
  return {};
}

LResult FakeUserInterface::SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  Log().Record(
      fmt::format("SendMessage {} {} {} {}", HandleText(hwnd), MessageText(message), w, l));
  WindowProc proc;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    proc = state_->ProcOf(hwnd);
  }
  // Runs the procedure at once on the calling thread, ahead of anything in the queue, and returns
  // its result. With no procedure the result is 0.
  return proc ? proc(hwnd, message, w, l) : 0;
}

void FakeUserInterface::PostQuitMessage(int exit_code) {
  Log().Record(fmt::format("PostQuitMessage {}", exit_code));
  std::lock_guard<std::mutex> lock(state_->mu);
  // Goes to the back of the queue, so messages posted earlier are still delivered: with two of
  // them waiting, GetMessage gives 1, 1 and then 0, and the last one carries the exit code in
  // WParam.
  state_->queue.push_back(Msg{.Message = kWmQuit, .WParam = static_cast<WParam>(exit_code)});
}

bool FakeUserInterface::IsDialogMessage(Hwnd main, Msg& msg) {
  Log().Record(fmt::format("IsDialogMessage {} {} {}", HandleText(main), HandleText(msg.Hwnd),
                           MessageText(msg.Message)));
  std::function<bool(Hwnd, const Msg&)> handler;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    handler = state_->dialog_handler;
  }
  // With no handler set the message counts as not handled, and the caller's loop goes on to
  // dispatch it. The handler runs on a copy, without the lock, so it may use this object.
  return handler && handler(main, msg);
}

base::Result<std::uintptr_t> FakeUserInterface::SetTimer(Hwnd hwnd, std::uintptr_t id,
                                                         std::uint32_t ms) {
  Log().Record(fmt::format("SetTimer {} {} {}", HandleText(hwnd), id, ms));
  if (auto code = Log().FailureOf("SetTimer")) return base::Fail(InjectedError(*code));
  // No clock runs: a test makes the timer fire by queueing or sending WM_TIMER itself. The id is
  // handed back unchanged.
  return id;
}

bool FakeUserInterface::KillTimer(Hwnd hwnd, std::uintptr_t id) {
  Log().Record(fmt::format("KillTimer {} {}", HandleText(hwnd), id));
  return true;
}

Hwnd FakeUserInterface::SetCapture(Hwnd hwnd) {
  Log().Record(fmt::format("SetCapture {}", HandleText(hwnd)));
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only the holder is remembered. Mouse messages are not redirected to it, and the window that
  // loses the capture is not told.
  return std::exchange(state_->capture, hwnd);
}

bool FakeUserInterface::ReleaseCapture() {
  Log().Record("ReleaseCapture");
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->capture = Hwnd{};
  return true;
}

Hwnd FakeUserInterface::GetCapture() {
  Log().Record("GetCapture");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->capture;
}

// The parameter type is written with its namespace because, inside the class, the method of the
// same name hides the struct.
bool FakeUserInterface::TrackMouseEvent(platform::TrackMouseEvent& t) {
  Log().Record(fmt::format("TrackMouseEvent {} {} {} {}", t.Size, HexText(t.Flags),
                           HandleText(t.Hwnd), t.HoverTime));
  // An injected failure counts here whatever its code, 0 included, since the test is whether the
  // optional holds a value.
  return !Log().FailureOf("TrackMouseEvent");
}

Hcursor FakeUserInterface::SetCursor(Hcursor c) {
  Log().Record(fmt::format("SetCursor {}", HandleText(c)));
  std::lock_guard<std::mutex> lock(state_->mu);
  return std::exchange(state_->cursor_shape, c);
}

WinPoint FakeUserInterface::GetCursorPos() {
  Log().Record("GetCursorPos");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cursor;
}

WinPoint FakeUserInterface::ScreenToClient(Hwnd hwnd, WinPoint p) {
  Log().Record(fmt::format("ScreenToClient {} {} {}", HandleText(hwnd), p.X, p.Y));
  std::lock_guard<std::mutex> lock(state_->mu);
  const WinPoint origin = state_->Origin(hwnd);
  // Subtracts the summed offsets of the window and its parents: with the client area at (110,70),
  // screen point (115,75) becomes (5,5). For an unknown window the point comes back unchanged.
  return {p.X - origin.X, p.Y - origin.Y};
}

WinPoint FakeUserInterface::ClientToScreen(Hwnd hwnd, WinPoint p) {
  Log().Record(fmt::format("ClientToScreen {} {} {}", HandleText(hwnd), p.X, p.Y));
  std::lock_guard<std::mutex> lock(state_->mu);
  const WinPoint origin = state_->Origin(hwnd);
  return {p.X + origin.X, p.Y + origin.Y};
}

std::int16_t FakeUserInterface::GetKeyState(std::uint32_t virtual_key) {
  Log().Record(fmt::format("GetKeyState {}", virtual_key));
  // No key is ever down or toggled, so code that looks for Shift or Ctrl takes its plain path.
  return 0;
}

base::Result<Hmenu> FakeUserInterface::CreatePopupMenu() {
  Log().Record("CreatePopupMenu");
  if (auto code = Log().FailureOf("CreatePopupMenu")) return base::Fail(InjectedError(*code));
  // Menus draw from the same handle source as windows. Nothing is stored about them: their items
  // are found only in the AppendMenu records.
  return static_cast<Hmenu>(gdi_.NewHandle());
}

bool FakeUserInterface::AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                                   std::string_view text) {
  Log().Record(fmt::format("AppendMenu {} {} {} {}", HandleText(menu), HexText(flags), id,
                           QuotedText(text)));
  return !Log().FailureOf("AppendMenu");
}

bool FakeUserInterface::SetMenuDefaultItem(Hmenu menu, std::uint32_t id) {
  Log().Record(fmt::format("SetMenuDefaultItem {} {}", HandleText(menu), id));
  return true;
}

int FakeUserInterface::TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x,
                                      std::int32_t y, Hwnd owner) {
  Log().Record(fmt::format("TrackPopupMenu {} {} {} {} {}", HandleText(menu), HexText(flags), x, y,
                           HandleText(owner)));
  return menu_choice_;  // 0: dismissed
}

bool FakeUserInterface::DestroyMenu(Hmenu menu) {
  Log().Record(fmt::format("DestroyMenu {}", HandleText(menu)));
  return true;
}

int FakeUserInterface::MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                                  std::uint32_t flags) {
  Log().Record(fmt::format("MessageBox {} {} {} {}", HandleText(owner), QuotedText(text),
                           QuotedText(title), HexText(flags)));
  // 0 is no button's id; on Windows it means the box could not be shown.
  if (Log().FailureOf("MessageBox")) return 0;
  // Returns at once with a fixed answer. A yes/no question is answered No, so code that asks for
  // confirmation takes its refusal path.
  return (flags & kMbYesNo) == kMbYesNo ? kIdNo : kIdOk;
}

int FakeUserInterface::GetSystemMetrics(int index) {
  Log().Record(fmt::format("GetSystemMetrics {}", index));
  std::lock_guard<std::mutex> lock(state_->mu);
  // The two callbacks read the state under the lock taken above; they must not call a method of
  // this object that locks again.
  return SystemMetric(
      index, [&] { return state_->screen_w; }, [&] { return state_->screen_h; });
}

std::uint32_t FakeUserInterface::GetDpiForSystem() {
  Log().Record("GetDpiForSystem");
  std::lock_guard<std::mutex> lock(state_->mu);
  // 0 is no valid DPI and tells the caller that the function is absent. Test code sets this
  // through SetAvailable, not FailOn.
  return state_->missing.contains(OptionalFunction::kGetDpiForSystem) ? 0 : state_->dpi;
}

bool FakeUserInterface::SetProcessDpiAwarenessContext(std::intptr_t context) {
  Log().Record(fmt::format("SetProcessDpiAwarenessContext {}", context));
  std::lock_guard<std::mutex> lock(state_->mu);
  // Success depends only on availability. The context is recorded, but the DPI reported afterwards
  // does not change.
  return !state_->missing.contains(OptionalFunction::kSetProcessDpiAwarenessContext);
}

bool FakeUserInterface::SetProcessDPIAware() {
  Log().Record("SetProcessDPIAware");
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->missing.contains(OptionalFunction::kSetProcessDPIAware);
}

base::Error FakeUserInterface::DwmSetWindowAttribute(Hwnd hwnd, std::uint32_t attribute,
                                                     std::uint32_t value) {
  Log().Record(
      fmt::format("DwmSetWindowAttribute {} {} {}", HandleText(hwnd), attribute, HexText(value)));
  if (auto code = Log().FailureOf("DwmSetWindowAttribute")) return InjectedError(*code);
  std::lock_guard<std::mutex> lock(state_->mu);
  // Comes after the injected failure, so when a test sets both, the injected code is the one
  // reported.
  if (state_->missing.contains(OptionalFunction::kDwmSetWindowAttribute)) {
    return FromCode(kErrorProcNotFound);
  }
  return {};
}

}  // namespace vls::platform
