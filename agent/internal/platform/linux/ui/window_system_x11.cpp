/*
 * Builds and tears down the window system and holds the state its other methods share: window
 * classes, window records, thread queues and the application icon. Find, FindByX, QueueOf and the
 * methods ending in Locked take no lock themselves; their callers hold mu_. Input and tasks land
 * in the ThreadQueue of a window's thread, whose wake is then notified. Display() starts the event
 * reader on first use, and the destructor stops it before freeing X resources. Menus and message
 * boxes are passed on to controls_, which stays null unless the options give both controls and a
 * GDI.
 */
#include "agent/internal/platform/linux/ui/window_system_x11.hpp"

#include <cstdio>
#include <utility>

#include "agent/internal/platform/linux/ui/icon_images.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/system_metrics.hpp"

namespace vls::platform {
namespace {

// The module handle of the program (any non-zero value: only this backend reads it).
constexpr Hinstance kModule{0x400000};
constexpr std::uint32_t kErrorClassDoesNotExist = 1411;
constexpr std::uint32_t kErrorClassHasWindows = 1412;

// The process's one icon, four bytes a pixel in R, G, B, A order; empty rgba means none is
// registered. mu guards the other fields.
struct AppIcon {
  std::mutex mu;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Never deleted, so code still running during static destruction can use it.
AppIcon& TheAppIcon() {
  static AppIcon* icon = new AppIcon;
  return *icon;
}

}  // namespace

// Lowers ASCII letters only, whatever the locale: "VlsTestWindow" and "VLSTESTWINDOW" share one
// key, while UTF-8 bytes above 0x7F pass unchanged.
std::string ClassKey(std::string_view name) {
  std::string key;
  for (char ch : name) key += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return key;
}

void RegisterAppIcon(int width, int height, std::vector<std::uint8_t> rgba) {
  AppIcon& icon = TheAppIcon();
  std::lock_guard lock(icon.mu);
  // A mismatched size keeps the earlier icon. 16 by 16 needs exactly 1024 bytes; the cast makes
  // the product a size_t, beyond int's range.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) return;
  icon.width = width;
  icon.height = height;
  icon.rgba = std::move(rgba);
}

// Width, height, then the ARGB pixels.
std::vector<std::uint32_t> AppIconProperty() {
  AppIcon& icon = TheAppIcon();
  std::lock_guard lock(icon.mu);
  if (icon.rgba.empty()) return {};
  std::vector<std::uint32_t> value = {static_cast<std::uint32_t>(icon.width),
                                      static_cast<std::uint32_t>(icon.height)};
  // Bytes 11 22 33 FF (hex) become 0xFF112233: alpha moves from last to highest.
  for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    value.push_back(std::uint32_t{icon.rgba[i + 3]} << 24 | std::uint32_t{icon.rgba[i]} << 16 |
                    std::uint32_t{icon.rgba[i + 1]} << 8 | icon.rgba[i + 2]);
  }
  return value;
}

// The initialisers read options_ because options has been moved from, so the class must declare
// options_ before connection_ and clock_.
WindowSystemX11::WindowSystemX11(X11UserInterfaceOptions options)
    : options_(std::move(options)),
      connection_(options_.connection ? options_.connection
                                      : NewX11Connection(options_.display_name)),
      clock_(options_.clock ? *options_.clock : base::SystemClock()) {}

WindowSystemX11::~WindowSystemX11() {
  controls_.reset();
  std::vector<base::StopFunc> stops;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, timer] : timers_) stops.push_back(std::move(timer.stop));
    timers_.clear();
  }
  // Waited for without mu_: a timer callback that wants the lock could otherwise never finish, and
  // StopAndWait would hang.
  for (const base::StopFunc& stop : stops) stop.StopAndWait();
  xcb_connection_t* c = reader_started_ ? connection_->Get() : nullptr;
  if (!c) return;
  // This message tells the reader thread to end. An empty event mask sends it to the client that
  // created the helper window, and the flush must come before join, or the request could stay
  // buffered while join waits.
  xcb_client_message_event_t stop = {};
  stop.response_type = XCB_CLIENT_MESSAGE;
  stop.format = 32;
  stop.window = helper_window_;
  stop.type = connection_->Atoms().stop_reader;
  xcb_send_event(c, 0, helper_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&stop));
  xcb_flush(c);
  if (reader_.joinable()) reader_.join();
  // Top-level windows suffice: the server destroys subwindows with their parent.
  for (const auto& [hwnd, w] : windows_) {
    if (!IsSet(w.parent)) xcb_destroy_window(c, w.xid);
  }
  xcb_destroy_window(c, helper_window_);
  for (const auto& [handle, cursor] : x_cursors_) xcb_free_cursor(c, cursor);
  if (cursor_font_) xcb_close_font(c, cursor_font_);
  xcb_flush(c);
}

// Runs after construction, from NewX11UserInterface, because the controls receive references to
// the finished object.
void WindowSystemX11::StartControls() {
  if (!options_.controls || !options_.gdi) return;
  controls_ = options_.controls(*this, *options_.gdi, *this);
  if (controls_) {
    // A failure leaves the classes missing: CreateWindowEx of them then fails by itself.
    (void)controls_->RegisterClasses();
  }
}

std::shared_ptr<X11UserInterface> NewX11UserInterface(X11UserInterfaceOptions options) {
  auto ui = std::make_shared<WindowSystemX11>(std::move(options));
  ui->StartControls();
  return ui;
}

xcb_connection_t* WindowSystemX11::Display() {
  xcb_connection_t* c = connection_->Get();
  if (!c) return nullptr;
  // Two threads making the first call together must start only one reader. Without a connection
  // nothing is marked started, so a later call can still do it.
  std::lock_guard lock(reader_mu_);
  if (!reader_started_) {
    StartReader(c);
    reader_started_ = true;
  }
  return c;
}

bool WindowSystemX11::IsAvailable(OptionalFunction f) {
  return f != OptionalFunction::kDwmSetWindowAttribute;
}

base::Result<std::uint16_t> WindowSystemX11::RegisterClassEx(const WindowClass& c) {
  std::lock_guard lock(mu_);
  const std::string key = ClassKey(c.Name);
  if (classes_.contains(key)) return base::Fail(FromCode(kErrorClassAlreadyExists));
  auto record = std::make_shared<ClassRecord>();
  record->wc = c;
  record->atom = next_atom_++;
  record->proc = std::make_shared<const WindowProc>(c.Proc);
  classes_[key] = record;
  return record->atom;
}

base::Error WindowSystemX11::UnregisterClass(std::string_view name, Hinstance) {
  std::lock_guard lock(mu_);
  auto it = classes_.find(ClassKey(name));
  if (it == classes_.end()) return FromCode(kErrorClassDoesNotExist);
  // Windows are matched by class record, not by name. One lost to another client still counts
  // until the program destroys it.
  for (const auto& [hwnd, w] : windows_) {
    if (w.cls == it->second) return FromCode(kErrorClassHasWindows);
  }
  classes_.erase(it);
  return {};
}

Hinstance WindowSystemX11::GetModuleHandle() { return kModule; }

Hicon WindowSystemX11::LoadIcon(Hinstance instance, std::string_view resource) {
  if (instance != kModule || resource != "APP") return {};
  AppIcon& icon = TheAppIcon();
  std::lock_guard lock(icon.mu);
  return icon.rgba.empty() ? Hicon{} : kAppIcon;
}

// Each success adds a new image, which DestroyIcon removes; LoadIcon instead returns the shared
// kAppIcon.
Hicon WindowSystemX11::LoadIconSized(Hinstance instance, std::string_view resource, std::int32_t w,
                                     std::int32_t h) {
  if (instance != kModule || resource != "APP" || w <= 0 || h <= 0) return {};
  IconImage image;
  {
    AppIcon& icon = TheAppIcon();
    std::lock_guard lock(icon.mu);
    if (icon.rgba.empty()) return {};
    // Copied so that scaling runs without holding the icon's lock.
    image = {icon.width, icon.height, icon.rgba};
  }
  return AddIconImage(ScaleIcon(image, w, h));
}

bool WindowSystemX11::DestroyIcon(Hicon icon) { return RemoveIconImage(icon); }

Hicon WindowSystemX11::LoadStandardIcon(std::uint16_t id) {
  return id == kIdiApplication ? Hicon{id} : Hicon{};
}

Hcursor WindowSystemX11::LoadCursor(std::uint16_t standard_id) {
  switch (standard_id) {
    case kIdcArrow:
    case kIdcHand:
    case kIdcIBeam:
      return Hcursor{standard_id};
    default:
      return {};
  }
}

// True means the message has already been dispatched, so the caller must not dispatch it again.
// Without controls, that covers main and its descendants. mu_ is released first because window
// procedures call back into methods that lock it.
bool WindowSystemX11::IsDialogMessage(Hwnd main, Msg& msg) {
  if (controls_) return controls_->IsDialogMessage(main, msg);
  {
    std::lock_guard lock(mu_);
    if (!IsSet(msg.Hwnd) || !IsInTreeLocked(main, msg.Hwnd)) return false;
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return true;
}

base::Result<Hmenu> WindowSystemX11::CreatePopupMenu() {
  if (!controls_) return base::Fail(FromCode(kErrorNotSupported));
  return controls_->CreatePopupMenu();
}

bool WindowSystemX11::AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                                 std::string_view text) {
  return controls_ && controls_->AppendMenu(menu, flags, id, text);
}

bool WindowSystemX11::SetMenuDefaultItem(Hmenu menu, std::uint32_t id) {
  return controls_ && controls_->SetMenuDefaultItem(menu, id);
}

int WindowSystemX11::TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                                    Hwnd owner) {
  return controls_ ? controls_->TrackPopupMenu(menu, flags, x, y, owner) : 0;
}

bool WindowSystemX11::DestroyMenu(Hmenu menu) { return controls_ && controls_->DestroyMenu(menu); }

int WindowSystemX11::MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                                std::uint32_t flags) {
  // With no display the text goes to stderr and a Yes/No question is answered No. The low four
  // bits of flags select the buttons: 0x24 gives 4, Yes/No.
  if (!Display()) {
    std::fprintf(stderr, "%.*s : %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return (flags & 0xF) == kMbYesNo ? kIdNo : kIdOk;
  }
  return controls_ ? controls_->MessageBox(owner, text, title, flags) : 0;
}

int WindowSystemX11::GetSystemMetrics(int index) {
  return SystemMetric(
      index, [&] { return connection_->ScreenWidth(); },
      [&] { return connection_->ScreenHeight(); });
}

std::uint32_t WindowSystemX11::GetDpiForSystem() {
  return static_cast<std::uint32_t>(connection_->Dpi());
}

// The X server scales nothing: every process is DPI-aware already.
bool WindowSystemX11::SetProcessDpiAwarenessContext(std::intptr_t) { return true; }
bool WindowSystemX11::SetProcessDPIAware() { return true; }

base::Error WindowSystemX11::DwmSetWindowAttribute(Hwnd, std::uint32_t, std::uint32_t) {
  return FromCode(kErrorProcNotFound);
}

xcb_window_t WindowSystemX11::XWindowOf(Hwnd hwnd) {
  std::lock_guard lock(mu_);
  const WindowRecord* w = Find(hwnd);
  return w ? w->xid : 0;
}

// The pointer is good only while mu_ is held; afterwards another thread may erase the record.
WindowRecord* WindowSystemX11::Find(Hwnd hwnd) {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowRecord* WindowSystemX11::FindByX(xcb_window_t xid) {
  auto it = by_xid_.find(xid);
  return it == by_xid_.end() ? nullptr : Find(it->second);
}

// Creates the queue on first use. The unique_ptr keeps its address fixed as queues_ grows;
// WakeLocked, by contrast, creates nothing.
ThreadQueue& WindowSystemX11::QueueOf(pid_t thread) {
  std::unique_ptr<ThreadQueue>& q = queues_[thread];
  if (!q) q = std::make_unique<ThreadQueue>();
  return *q;
}

// Empty when hwnd or one of its ancestors has no record.
Hwnd WindowSystemX11::TopLevelLocked(Hwnd hwnd) {
  for (WindowRecord* w = Find(hwnd); w; w = Find(w->parent)) {
    if (!IsSet(w->parent)) return w->hwnd;
  }
  return {};
}

// A window counts as inside its own tree.
bool WindowSystemX11::IsInTreeLocked(Hwnd root, Hwnd hwnd) {
  for (WindowRecord* w = Find(hwnd); w; w = Find(w->parent)) {
    if (w->hwnd == root) return true;
  }
  return false;
}

// A hidden ancestor hides the window even when its own kWsVisible is set.
bool WindowSystemX11::VisibleLocked(const WindowRecord& w) {
  if (w.gone) return false;
  for (const WindowRecord* r = &w; r; r = Find(r->parent)) {
    if (!(r->style & kWsVisible)) return false;
  }
  return true;
}

// Leaves out root and puts each window before its own descendants: A holding B holding C gives B,
// C. Every level scans all of windows_.
std::vector<Hwnd> WindowSystemX11::DescendantsLocked(Hwnd root) {
  std::vector<Hwnd> out;
  for (const auto& [hwnd, w] : windows_) {
    if (w.parent == root) {
      out.push_back(hwnd);
      std::vector<Hwnd> below = DescendantsLocked(hwnd);
      out.insert(out.end(), below.begin(), below.end());
    }
  }
  return out;
}

void WindowSystemX11::WakeLocked(pid_t thread) {
  auto it = queues_.find(thread);
  if (it != queues_.end()) it->second->wake.notify_all();
}

void WindowSystemX11::QueueTaskLocked(pid_t thread, std::function<void()> task) {
  ThreadQueue& q = QueueOf(thread);
  q.tasks.push_back(std::move(task));
  q.wake.notify_all();
}

// Sets only the time; unlike Stamp, it leaves the position as the caller filled it.
void WindowSystemX11::AddInputLocked(pid_t thread, InputEvent event) {
  ThreadQueue& q = QueueOf(thread);
  event.msg.Time = NowMs();
  q.input.push_back(std::move(event));
  q.wake.notify_all();
}

void WindowSystemX11::Stamp(Msg& m) const {
  m.Time = NowMs();
  // One atomic load yields x and y from the same report, without a lock.
  const std::uint64_t at = pointer_at_.load();
  m.PtX = static_cast<std::int32_t>(static_cast<std::uint32_t>(at >> 32));
  m.PtY = static_cast<std::int32_t>(static_cast<std::uint32_t>(at));
}

void WindowSystemX11::NotePointer(std::int32_t x, std::int32_t y) {
  // The cast to 32 bits stops a negative y from sign-extending over x: (5, -1) packs as
  // 0x00000005FFFFFFFF, and Stamp restores both.
  pointer_at_ = std::uint64_t{static_cast<std::uint32_t>(x)} << 32 | static_cast<std::uint32_t>(y);
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so elapsed times need unsigned subtraction.
std::uint32_t WindowSystemX11::NowMs() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Monotonic()).count());
}

}  // namespace vls::platform
