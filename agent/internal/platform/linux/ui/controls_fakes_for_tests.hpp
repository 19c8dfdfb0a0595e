// A window system in memory for the built-in controls' tests: windows, their procedures, the
// focus, the capture and a scripted queue (UserInterface), the control host's styles, cues,
// timers and clipboard (ControlHost), and a Gdi that measures every character 8 pixels wide
// and 16 high and records what is drawn. No display, no thread: each call runs at once.
//
// Input posted with PostInput goes, when read, to the window holding the capture (mouse) or
// the focus (keys), as a display would deliver it. When the queue is empty GetMessage answers
// WM_QUIT, so a nested loop with nothing left to read ends instead of waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/linux/ui/control_host.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "base/utf16.hpp"

namespace vls::platform {

// Text, fills and the headers of pictures are recorded in call order; the other drawing calls
// return a fixed answer and leave no trace. Brushes and memory DCs are tracked from creation to
// deletion, so a test can notice one that was left over or deleted twice.
class CellGdi final : public Gdi {
 public:
  static constexpr std::int32_t kCharWidth = 8;
  static constexpr std::int32_t kLineHeight = 16;

  // One DrawText call that drew, with the rectangle it was given and the text colour its DC had at
  // that moment.
  struct Text {
    Hdc dc;
    std::string text;
    WinRect rect;
    std::uint32_t colour;
  };
  struct Fill {
    Hdc dc;
    WinRect rect;
    std::uint32_t colour;
  };
  std::vector<Text> texts;
  std::vector<Fill> fills;
  std::vector<BitmapInfoHeader> pictures;
  std::set<Hdc> memory_dcs;  // made and not yet deleted

  static std::int32_t WidthOf(std::string_view text) {
    std::int32_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "né" is three
    // bytes but two characters, so 16 pixels.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;  // code points
    return n * kCharWidth;
  }

  bool HasGradientFill() override { return false; }
  Hdc CreateCompatibleDC(Hdc) override {
    const Hdc dc = static_cast<Hdc>(next_dc_++);
    memory_dcs.insert(dc);
    return dc;
  }
  // False for a window's DC or a second deletion, since neither is in the set.
  bool DeleteDC(Hdc dc) override { return memory_dcs.erase(dc) == 1; }
  // The null handle is also what a failed creation gives, so a caller that checks for it takes its
  // path without a bitmap.
  Hbitmap CreateCompatibleBitmap(Hdc, std::int32_t, std::int32_t) override { return Hbitmap{}; }
  int GetDeviceCaps(Hdc, int) override { return 96; }
  Hbitmap SelectBitmap(Hdc, Hbitmap) override { return Hbitmap{}; }
  // A DC seen for the first time has a null font, which is then returned as the previous one.
  Hfont SelectFont(Hdc dc, Hfont f) override {
    const Hfont previous = fonts_[dc];
    fonts_[dc] = f;
    return previous;
  }
  bool DeleteBitmap(Hbitmap) override { return true; }
  bool DeleteFont(Hfont) override { return true; }
  bool DeleteBrush(Hbrush b) override { return brushes_.erase(static_cast<std::uintptr_t>(b)); }
  // Keeps the header and not the pixels, and reports every requested line as copied.
  int SetDIBitsToDevice(Hdc, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int32_t,
                        std::int32_t, std::uint32_t, std::uint32_t lines, const void*,
                        const BitmapInfoHeader& info, std::uint32_t) override {
    pictures.push_back(info);
    return static_cast<int>(lines);
  }
  bool BitBlt(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Hdc, std::int32_t,
              std::int32_t, std::uint32_t) override {
    return true;
  }
  Hbrush GetStockBrush(int) override { return Hbrush{}; }
  Hpen GetStockPen(int) override { return Hpen{}; }
  Hbrush SelectBrush(Hdc, Hbrush) override { return Hbrush{}; }
  Hpen SelectPen(Hdc, Hpen) override { return Hpen{}; }
  bool Ellipse(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    return true;
  }
  bool RoundRect(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) override {
    return true;
  }
  bool DrawIconEx(Hdc, std::int32_t, std::int32_t, Hicon, std::int32_t, std::int32_t,
                  std::uint32_t) override {
    return false;
  }
  // Handles count up from 1 and are not reused, so the null brush and a deleted brush both stay
  // unknown to ColourOf.
  Hbrush CreateSolidBrush(std::uint32_t colorref) override {
    const std::uintptr_t h = next_brush_++;
    brushes_[h] = colorref;
    return static_cast<Hbrush>(h);
  }
  std::optional<std::uint32_t> ColourOf(Hbrush b) const {
    const auto it = brushes_.find(static_cast<std::uintptr_t>(b));
    if (it == brushes_.end()) return std::nullopt;
    return it->second;
  }
  // The colour is copied into the record because callers such as FillSolid delete the brush right
  // after the fill. An unknown brush records nothing and returns 0, the failure value.
  int FillRect(Hdc dc, const WinRect& r, Hbrush b) override {
    const std::optional<std::uint32_t> colour = ColourOf(b);
    if (!colour) return 0;
    fills.push_back({dc, r, *colour});
    return 1;
  }
  bool GradientFill(Hdc, std::span<const TriVertex>, std::span<const GradientRect>,
                    std::uint32_t) override {
    return false;
  }
  int SetBkMode(Hdc, int mode) override { return mode; }
  std::uint32_t SetBkColor(Hdc, std::uint32_t c) override { return c; }
  // Colours are kept for each DC; the first call on a DC returns 0 as the previous colour.
  std::uint32_t SetTextColor(Hdc dc, std::uint32_t c) override {
    const std::uint32_t previous = text_colours_[dc];
    text_colours_[dc] = c;
    return previous;
  }
  int SaveDC(Hdc) override { return 1; }
  bool RestoreDC(Hdc, int) override { return true; }
  int IntersectClipRect(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    return 1;
  }
  Hfont CreateFont(const FontRequest&) override { return static_cast<Hfont>(next_font_++); }
  bool GetTextMetrics(Hdc, TextMetric& m) override {
    m.Height = kLineHeight;
    m.Ascent = 12;
    m.Descent = 4;
    m.AveCharWidth = kCharWidth;
    return true;
  }
  std::string GetTextFace(Hdc) override { return "fake"; }
  // With kDtCalcRect it measures: the rectangle is resized and nothing is recorded. Otherwise it
  // records the text with the rectangle untouched and returns one line's height, even for text
  // that would wrap.
  int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) override {
    if (format & kDtCalcRect) {
      std::int32_t width = WidthOf(text);
      std::int32_t lines = 1;
      if ((format & kDtWordBreak) && r.Width() > 0 && width > r.Width()) {
        // Wraps by total width, rounded up, without looking for word ends: ten characters are 80
        // pixels, which in a width of 30 make (80 + 29) / 30 = 3 lines, 48 pixels high. The test
        // for a positive width above also prevents a division by zero.
        lines = (width + r.Width() - 1) / r.Width();
        width = r.Width();
      }
      r.Right = r.Left + width;
      r.Bottom = r.Top + lines * kLineHeight;
      return lines * kLineHeight;
    }
    texts.push_back({dc, std::string(text), r, text_colours_[dc]});
    return kLineHeight;
  }

 private:
  std::map<Hdc, Hfont> fonts_;
  std::map<Hdc, std::uint32_t> text_colours_;
  std::map<std::uintptr_t, std::uint32_t> brushes_;
  std::uintptr_t next_brush_ = 1;
  std::uintptr_t next_font_ = 1;
  // Starts far above the DCs that BeginPaint and GetDC derive from window handles, so a memory DC
  // is not mistaken for a window's.
  std::uintptr_t next_dc_ = 0x100000;
};

// Both interfaces work on the same window table, so a change made through one is seen through the
// other. Sent messages call the window procedure directly, before the sender continues; posted
// ones wait in the queue for GetMessage. The public members let a test prepare the state and
// inspect what the controls did to it.
class FakeWindowSystem final : public UserInterface, public ControlHost {
 public:
  struct Window {
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    bool menu = false;  // MakeMenuWindow
    Hwnd parent{};
    int id = 0;
    // The Right and Bottom fields therefore hold a size, not edges; GetWindowRect adds the origin
    // back.
    WinRect rect;  // x, y, width, height as given
    bool visible = false;
    bool enabled = true;
    // A destroyed window keeps its entry with this cleared, so a test can still look at its last
    // state.
    bool alive = true;
  };

  std::map<Hwnd, Window> windows;
  std::vector<Hwnd> order;  // creation order
  // InvalidateRect adds and BeginPaint removes. No WM_PAINT follows by itself: the test calls
  // Paint.
  std::set<Hwnd> invalid;
  // Set by the test. Posting a key press does not add to it, so a Ctrl or Shift combination needs
  // the modifier put here first.
  std::set<std::uint32_t> held_keys;
  std::optional<std::string> clipboard;
  std::map<Hwnd, bool> cues_hidden;  // absent: hidden
  // Counts calls, repeated ones included.
  int cues_shown = 0;
  std::map<std::uint64_t, std::function<void()>> timers;
  std::vector<std::pair<Hwnd, bool>> enable_calls;

  // Input for the window with the capture (mouse messages) or the focus (the others).
  void PostInput(std::uint32_t message, WParam w = 0, LParam l = 0) {
    // The window is chosen when the message is read, not here, so a change of focus or capture
    // made by an earlier message is respected.
    queue_.push_back({Msg{.Message = message, .WParam = w, .LParam = l}, true});
  }
  void FireTimers() {
    // Iterates over a copy because a callback may start or stop timers, which would disturb the
    // iteration. A timer stopped by an earlier callback still runs in this round, and one started
    // in it waits for the next.
    const auto copy = timers;
    for (const auto& [id, fire] : copy) fire();
  }
  // Runs before GetMessage reads the queue (a test's look at a loop's window).
  std::function<void()> before_get;

  // UserInterface.
  bool IsAvailable(OptionalFunction) override { return false; }
  // Keeps the procedure alone. Names are compared exactly, case included, and a second
  // registration of the same name fails.
  base::Result<std::uint16_t> RegisterClassEx(const WindowClass& c) override {
    if (classes_.contains(c.Name)) return base::Fail(FromCode(kErrorClassAlreadyExists));
    classes_[c.Name] = c.Proc;
    return static_cast<std::uint16_t>(classes_.size());
  }
  base::Error UnregisterClass(std::string_view name, Hinstance) override {
    classes_.erase(std::string(name));
    return {};
  }
  Hinstance GetModuleHandle() override { return static_cast<Hinstance>(1); }
  Hicon LoadIcon(Hinstance, std::string_view) override { return Hicon{}; }
  Hicon LoadStandardIcon(std::uint16_t) override { return Hicon{}; }
  Hicon LoadIconSized(Hinstance, std::string_view, std::int32_t, std::int32_t) override {
    return Hicon{};
  }
  bool DestroyIcon(Hicon) override { return false; }
  Hcursor LoadCursor(std::uint16_t id) override { return static_cast<Hcursor>(id); }

  base::Result<Hwnd> CreateWindowEx(const WindowCreation& c) override {
    if (!classes_.contains(c.ClassName)) return base::Fail(FromCode(kErrorCannotFindWndClass));
    const Hwnd h = static_cast<Hwnd>(next_window_++);
    // Entered in the table before any message is sent, since SendMessage drops messages to unknown
    // windows and the procedure may query its own window.
    windows[h] = {.class_name = c.ClassName,
                  .title = c.Title,
                  .style = c.Style,
                  .ex_style = c.ExStyle,
                  .parent = c.Parent,
                  .id = static_cast<int>(c.MenuOrId),
                  .rect = {c.X, c.Y, c.Width, c.Height},
                  .visible = (c.Style & kWsVisible) != 0,
                  .enabled = (c.Style & kWsDisabled) == 0};
    order.push_back(h);
    // The creation structure points into this string, and both live until the function returns. A
    // procedure may use them during the two messages below but must not keep the pointers.
    const std::u16string name = base::EncodeUTF16(c.Title);
    CreateStruct cs{.CreateParams = c.Param,
                    .Parent = c.Parent,
                    .Cy = c.Height,
                    .Cx = c.Width,
                    .Y = c.Y,
                    .X = c.X,
                    .Style = static_cast<std::int32_t>(c.Style),
                    .Name = name.c_str(),
                    .ExStyle = c.ExStyle};
    const auto as_l = static_cast<LParam>(reinterpret_cast<std::intptr_t>(&cs));
    // The answers to both messages are ignored, so a procedure cannot refuse the creation here.
    SendMessage(h, kWmNcCreate, 0, as_l);
    SendMessage(h, kWmCreate, 0, as_l);
    return h;
  }
  base::Error DestroyWindow(Hwnd h) override {
    if (!IsWindow(h)) return FromCode(kErrorInvalidWindowHandle);
    // The parent hears WM_DESTROY while its children still exist; they are destroyed next, and
    // WM_NCDESTROY comes last. The handle remains valid through all of it, so a procedure can
    // still use its window while cleaning up.
    SendMessage(h, kWmDestroy, 0, 0);
    for (const Hwnd child : ChildrenOf(h)) (void)DestroyWindow(child);
    // Focus and capture are dropped silently: no WM_KILLFOCUS or WM_CAPTURECHANGED is sent to a
    // window being destroyed.
    if (focus_ == h) focus_ = Hwnd{};
    if (capture_ == h) capture_ = Hwnd{};
    SendMessage(h, kWmNcDestroy, 0, 0);
    windows[h].alive = false;
    return {};
  }
  LResult DefWindowProc(Hwnd h, std::uint32_t m, WParam w, LParam l) override {
    switch (m) {
      case kWmNcCreate:
        return 1;
      case kWmClose:
        (void)DestroyWindow(h);
        return 0;
      case kWmSetText:
        windows[h].title = base::DecodeUTF16(reinterpret_cast<const char16_t*>(l));
        return 1;
      case kWmGetTextLength:
        return static_cast<LResult>(base::EncodeUTF16(windows[h].title).size());
      case kWmGetText: {
        const std::u16string t = base::EncodeUTF16(windows[h].title);
        auto* out = reinterpret_cast<char16_t*>(l);
        if (w == 0) return 0;
        // The size in w includes the terminating zero: a title of 5 units read into a buffer of 4
        // copies 3, adds the zero and returns 3.
        const std::size_t n = std::min<std::size_t>(t.size(), w - 1);
        std::copy_n(t.data(), n, out);
        out[n] = 0;
        return static_cast<LResult>(n);
      }
      default:
        return 0;
    }
  }
  bool IsWindow(Hwnd h) override {
    const auto it = windows.find(h);
    return it != windows.end() && it->second.alive;
  }
  // Returns whether the window was visible before. Any command but kSwHide shows it.
  bool ShowWindow(Hwnd h, int command) override {
    const bool was = windows[h].visible;
    windows[h].visible = command != kSwHide;
    return was;
  }
  void UpdateWindow(Hwnd) override {}
  bool MoveWindow(Hwnd h, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t hh,
                  bool) override {
    windows[h].rect = {x, y, w, hh};
    // Sent at once, even if the size has not changed, so a control lays itself out before
    // MoveWindow returns.
    SendMessage(h, kWmSize, 0,
                MakeLParam(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(hh)));
    return true;
  }
  // Obeys the show and hide flags and ignores position, size and order; MoveWindow is the call
  // that changes the rectangle.
  bool SetWindowPos(Hwnd h, Hwnd, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::uint32_t flags) override {
    if (flags & kSwpShowWindow) windows[h].visible = true;
    if (flags & kSwpHideWindow) windows[h].visible = false;
    return true;
  }
  WinRect GetClientRect(Hwnd h) override {
    const WinRect& r = windows[h].rect;
    return {0, 0, r.Right, r.Bottom};
  }
  // A stored {10, 20, 100, 30} becomes {10, 20, 110, 50}. There is no frame, and a child's origin
  // is not offset by its parent's.
  WinRect GetWindowRect(Hwnd h) override {
    const WinRect& r = windows[h].rect;
    return {r.Left, r.Top, r.Left + r.Right, r.Top + r.Bottom};
  }
  WinRect AdjustWindowRectEx(WinRect client, std::uint32_t, std::uint32_t) override {
    return client;
  }
  bool IsWindowEnabled(Hwnd h) override { return IsWindow(h) && windows[h].enabled; }
  // Returns whether the window was disabled before, as Windows does. WM_ENABLE is sent and the
  // call recorded even when nothing changes.
  bool EnableWindow(Hwnd h, bool enable) override {
    const bool was_disabled = !windows[h].enabled;
    windows[h].enabled = enable;
    enable_calls.emplace_back(h, enable);
    SendMessage(h, kWmEnable, enable ? 1 : 0, 0);
    return was_disabled;
  }
  bool IsWindowVisible(Hwnd h) override { return IsWindow(h) && windows[h].visible; }
  Hwnd GetParent(Hwnd h) override { return IsWindow(h) ? windows[h].parent : Hwnd{}; }
  int GetDlgCtrlID(Hwnd h) override { return IsWindow(h) ? windows[h].id : 0; }
  // Goes through WM_SETTEXT, so a control that handles the message itself sees the new text.
  bool SetWindowText(Hwnd h, std::string_view text) override {
    const std::u16string t = base::EncodeUTF16(text);
    return SendMessage(h, kWmSetText, 0,
                       static_cast<LParam>(reinterpret_cast<std::intptr_t>(t.c_str()))) != 0;
  }
  std::string GetWindowText(Hwnd h) override {
    // One unit more than the length, for the terminating zero that WM_GETTEXT writes; the resize
    // below removes it along with any unused part.
    std::u16string buffer(static_cast<std::size_t>(GetWindowTextLength(h)) + 1, u'\0');
    const LResult n =
        SendMessage(h, kWmGetText, buffer.size(),
                    static_cast<LParam>(reinterpret_cast<std::intptr_t>(buffer.data())));
    buffer.resize(static_cast<std::size_t>(n));
    return base::DecodeUTF16(buffer);
  }
  int GetWindowTextLength(Hwnd h) override {
    return static_cast<int>(SendMessage(h, kWmGetTextLength, 0, 0));
  }
  Hwnd SetFocus(Hwnd h) override {
    const Hwnd old = focus_;
    if (old == h) return old;
    // Changed before the messages go out, so a procedure that asks for the focus while losing it
    // already gets the new window. Focusing the same window again sends nothing.
    focus_ = h;
    if (IsWindow(old)) SendMessage(old, kWmKillFocus, AsWParam(h), 0);
    if (IsWindow(h)) SendMessage(h, kWmSetFocus, AsWParam(old), 0);
    return old;
  }
  Hwnd GetFocus() override { return focus_; }
  bool SetForegroundWindow(Hwnd) override { return true; }
  Hwnd GetForegroundWindow() override { return Hwnd{}; }
  bool AllowSetForegroundWindow(std::uint32_t) override { return true; }
  std::uint32_t GetWindowThreadProcessId(Hwnd, std::uint32_t*) override { return 0; }
  Hwnd FindWindow(std::string_view) override { return Hwnd{}; }

  bool InvalidateRect(Hwnd h, const WinRect*, bool) override {
    invalid.insert(h);
    return true;
  }
  Hdc BeginPaint(Hwnd h, PaintStruct& ps) override {
    invalid.erase(h);
    // Derived from the window, so a recorded drawing tells where it went: window 100 paints on
    // 0x1064, while GetDC gives it 0x2064.
    ps.Hdc = static_cast<Hdc>(0x1000 + static_cast<std::uintptr_t>(h));
    return ps.Hdc;
  }
  void EndPaint(Hwnd, const PaintStruct&) override {}
  Hdc GetDC(Hwnd h) override { return static_cast<Hdc>(0x2000 + static_cast<std::uintptr_t>(h)); }
  int ReleaseDC(Hwnd, Hdc) override { return 1; }
  // WM_PAINT to `h` now.
  void Paint(Hwnd h) { SendMessage(h, kWmPaint, 0, 0); }

  int GetMessage(Msg& msg, Hwnd) override {
    // Runs before the queue is checked, so input posted by the hook can be read by this very call.
    if (before_get) before_get();
    if (queue_.empty()) {
      msg = Msg{.Message = kWmQuit};
      return 0;
    }
    auto [next, input] = queue_.front();
    queue_.pop_front();
    if (input) {
      const bool mouse = next.Message >= kWmMouseMove && next.Message <= kWmMouseWheel;
      // Mouse input goes to the capture, or to the focus when there is none; no position is looked
      // up. Other input goes to the focus even during a capture.
      next.Hwnd = mouse && capture_ != Hwnd{} ? capture_ : focus_;
    }
    msg = next;
    return msg.Message == kWmQuit ? 0 : 1;
  }
  bool PeekMessage(Msg&, Hwnd, bool) override { return false; }
  bool TranslateMessage(const Msg& msg) override {
    if (msg.Message != kWmKeyDown) return false;
    const auto key = static_cast<std::uint32_t>(msg.WParam);
    char16_t c = 0;
    if (key == kVkReturn && held_keys.contains(kVkControl)) {
      c = u'\n';  // Ctrl+Enter
    } else if (key == kVkReturn || key == kVkTab || key == kVkEscape || key == kVkBack) {
      c = static_cast<char16_t>(key);
    } else if (key >= 'A' && key <= 'Z') {
      // For the C key, 0x43: Ctrl gives 0x03, Shift gives "C" and no modifier gives "c", 0x63.
      // Ctrl wins when both are held.
      c = held_keys.contains(kVkControl) ? static_cast<char16_t>(key - 0x40)
          : held_keys.contains(kVkShift) ? static_cast<char16_t>(key)
                                         : static_cast<char16_t>(key + 0x20);
    }
    if (c == 0) return false;
    // Put at the front so the character is read before input already waiting. It is not marked as
    // input, so it stays with the window of the key press even if handling that key moves the
    // focus.
    queue_.push_front({Msg{.Hwnd = msg.Hwnd, .Message = kWmChar, .WParam = c}, false});
    return true;
  }
  LResult DispatchMessage(const Msg& msg) override {
    return SendMessage(msg.Hwnd, msg.Message, msg.WParam, msg.LParam);
  }
  // Recorded in `posted` as well, where it remains after the queue has delivered it.
  base::Error PostMessage(Hwnd h, std::uint32_t m, WParam w, LParam l) override {
    queue_.push_back({Msg{.Hwnd = h, .Message = m, .WParam = w, .LParam = l}, false});
    posted.push_back({.Hwnd = h, .Message = m, .WParam = w, .LParam = l});
    return {};
  }
  std::vector<Msg> posted;
  LResult SendMessage(Hwnd h, std::uint32_t m, WParam w, LParam l) override {
    if (!IsWindow(h)) return 0;
    // A copy, so the procedure being run survives even if it unregisters its own class.
    const WindowProc proc = classes_[windows[h].class_name];
    return proc ? proc(h, m, w, l) : 0;
  }
  void PostQuitMessage(int code) override {
    // Takes its turn in the queue: messages posted earlier are read first. Windows instead holds
    // WM_QUIT back until the other posted messages are gone.
    queue_.push_back({Msg{.Message = kWmQuit, .WParam = static_cast<WParam>(code)}, false});
  }
  bool IsDialogMessage(Hwnd, Msg&) override { return false; }
  base::Result<std::uintptr_t> SetTimer(Hwnd, std::uintptr_t id, std::uint32_t) override {
    // Accepts the timer, but no WM_TIMER ever comes from it; FireTimers runs the control timers
    // alone.
    return id;
  }
  bool KillTimer(Hwnd, std::uintptr_t) override { return true; }

  Hwnd SetCapture(Hwnd h) override {
    const Hwnd old = capture_;
    capture_ = h;
    // Tells the old holder who took the capture, after the change, so GetCapture already answers
    // with the new window. Capturing again for the same window sends nothing.
    if (old != h && IsWindow(old)) SendMessage(old, kWmCaptureChanged, 0, AsLParam(h));
    return old;
  }
  bool ReleaseCapture() override {
    const Hwnd old = capture_;
    // Cleared before the notice, so a procedure that releases the capture again while handling it
    // finds none held and does not recurse.
    capture_ = Hwnd{};
    if (IsWindow(old)) SendMessage(old, kWmCaptureChanged, 0, 0);
    return true;
  }
  Hwnd GetCapture() override { return capture_; }
  bool TrackMouseEvent(vls::platform::TrackMouseEvent&) override { return true; }
  Hcursor SetCursor(Hcursor c) override { return c; }
  WinPoint GetCursorPos() override { return {}; }
  // Screen and client coordinates are the same here, wherever the window is placed.
  WinPoint ScreenToClient(Hwnd, WinPoint p) override { return p; }
  WinPoint ClientToScreen(Hwnd, WinPoint p) override { return p; }
  std::int16_t GetKeyState(std::uint32_t key) override {
    // -128 sets the top bit of the 16-bit result, so both a sign test and a mask of 0x8000 see the
    // key as down.
    return held_keys.contains(key) ? static_cast<std::int16_t>(-128) : 0;
  }
  // This and the menu calls below answer with failure values: the window system has no menus of
  // its own.
  base::Result<Hmenu> CreatePopupMenu() override { return Hmenu{}; }
  bool AppendMenu(Hmenu, std::uint32_t, std::uintptr_t, std::string_view) override { return false; }
  bool SetMenuDefaultItem(Hmenu, std::uint32_t) override { return false; }
  int TrackPopupMenu(Hmenu, std::uint32_t, std::int32_t, std::int32_t, Hwnd) override { return 0; }
  bool DestroyMenu(Hmenu) override { return false; }
  int MessageBox(Hwnd, std::string_view, std::string_view, std::uint32_t) override { return 0; }
  int GetSystemMetrics(int index) override {
    return index == kSmCxScreen ? 1280 : index == kSmCyScreen ? 1024 : 32;
  }
  std::uint32_t GetDpiForSystem() override { return 96; }
  bool SetProcessDpiAwarenessContext(std::intptr_t) override { return true; }
  bool SetProcessDPIAware() override { return true; }
  base::Error DwmSetWindowAttribute(Hwnd, std::uint32_t, std::uint32_t) override {
    return FromCode(kErrorProcNotFound);
  }

  // ControlHost.
  std::uint32_t StyleOf(Hwnd h) override { return windows[h].style; }
  std::uint32_t ExStyleOf(Hwnd h) override { return windows[h].ex_style; }
  std::string ClassNameOf(Hwnd h) override { return windows[h].class_name; }
  std::vector<Hwnd> ChildrenOf(Hwnd parent) override {
    std::vector<Hwnd> children;
    // Walks the creation list because the map is ordered by handle value. Destroyed windows are
    // skipped, and a null parent yields the top-level windows.
    for (const Hwnd h : order) {
      if (windows[h].alive && windows[h].parent == parent) children.push_back(h);
    }
    return children;
  }
  Hwnd TopLevelOf(Hwnd h) override {
    while (IsWindow(h) && windows[h].parent != Hwnd{}) h = windows[h].parent;
    return h;
  }
  bool FocusCuesHidden(Hwnd top) override {
    // Looks up the handle as given, without climbing to its top-level window, so callers must pass
    // the top-level one.
    const auto it = cues_hidden.find(top);
    return it == cues_hidden.end() || it->second;
  }
  void ShowFocusCues(Hwnd top) override {
    cues_hidden[top] = false;
    ++cues_shown;
  }
  // The window and the period are ignored: the callback runs when the test calls FireTimers, and
  // destroying the window does not stop it. Ids start at 1, leaving 0 free to mean no timer.
  std::uint64_t StartControlTimer(Hwnd, std::uint32_t, std::function<void()> fire) override {
    timers[next_timer_] = std::move(fire);
    return next_timer_++;
  }
  void StopControlTimer(std::uint64_t id) override { timers.erase(id); }
  void MakeMenuWindow(Hwnd h, std::uint32_t) override { windows[h].menu = true; }
  std::optional<std::string> ClipboardText() override { return clipboard; }
  void SetClipboardText(std::string text) override { clipboard = std::move(text); }

 private:
  std::map<std::string, WindowProc> classes_;
  std::deque<std::pair<Msg, bool>> queue_;  // a message, and whether it is input to route
  std::uintptr_t next_window_ = 100;
  Hwnd focus_{};
  Hwnd capture_{};
  std::uint64_t next_timer_ = 1;
};

}  // namespace vls::platform
