// The window system on an X server of the test's own, with a GdiX11 that records the DCs asked
// of it, a fake clock, and a window class whose procedure records every message. Header-only,
// for the tests of this folder.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"  // IsSet
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::platform {

// The three calls the window system makes of GdiX11, recorded; the rest does nothing.
class RecordingGdi final : public GdiX11 {
 public:
  struct WindowDc {
    xcb_window_t window;
    std::int32_t width, height;
    std::vector<WinRect> clip;
  };

  Hdc NewWindowDc(xcb_window_t window, std::int32_t width, std::int32_t height,
                  std::vector<WinRect> clip) override {
    std::lock_guard lock(mu_);
    window_dcs_.push_back({window, width, height, std::move(clip)});
    return Hdc{++next_};
  }
  Hdc NewScreenDc() override {
    std::lock_guard lock(mu_);
    ++screen_dcs_;
    return Hdc{++next_};
  }
  void EndWindowDc(Hdc) override {
    std::lock_guard lock(mu_);
    ++ended_;
  }
  std::vector<WindowDc> WindowDcs() {
    std::lock_guard lock(mu_);
    return window_dcs_;
  }
  int ScreenDcs() {
    std::lock_guard lock(mu_);
    return screen_dcs_;
  }
  int Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  std::vector<std::uint8_t> BitmapBits(Hbitmap, std::int32_t*, std::int32_t*) override {
    return {};
  }
  bool HasGradientFill() override { return false; }
  Hdc CreateCompatibleDC(Hdc) override { return {}; }
  bool DeleteDC(Hdc) override { return false; }
  Hbitmap CreateCompatibleBitmap(Hdc, std::int32_t, std::int32_t) override { return {}; }
  int GetDeviceCaps(Hdc, int) override { return 0; }
  Hbitmap SelectBitmap(Hdc, Hbitmap) override { return {}; }
  Hfont SelectFont(Hdc, Hfont) override { return {}; }
  bool DeleteBitmap(Hbitmap) override { return false; }
  bool DeleteFont(Hfont) override { return false; }
  bool DeleteBrush(Hbrush) override { return false; }
  Hbrush GetStockBrush(int) override { return {}; }
  Hpen GetStockPen(int) override { return {}; }
  Hbrush SelectBrush(Hdc, Hbrush) override { return {}; }
  Hpen SelectPen(Hdc, Hpen) override { return {}; }
  bool Ellipse(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    return false;
  }
  bool RoundRect(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) override {
    return false;
  }
  bool DrawIconEx(Hdc, std::int32_t, std::int32_t, Hicon, std::int32_t, std::int32_t,
                  std::uint32_t) override {
    return false;
  }
  int SetDIBitsToDevice(Hdc, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int32_t,
                        std::int32_t, std::uint32_t, std::uint32_t, const void*,
                        const BitmapInfoHeader&, std::uint32_t) override {
    return 0;
  }
  bool BitBlt(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Hdc, std::int32_t,
              std::int32_t, std::uint32_t) override {
    return false;
  }
  Hbrush CreateSolidBrush(std::uint32_t) override { return {}; }
  int FillRect(Hdc, const WinRect&, Hbrush) override { return 0; }
  bool GradientFill(Hdc, std::span<const TriVertex>, std::span<const GradientRect>,
                    std::uint32_t) override {
    return false;
  }
  int SetBkMode(Hdc, int) override { return 0; }
  std::uint32_t SetBkColor(Hdc, std::uint32_t) override { return 0; }
  std::uint32_t SetTextColor(Hdc, std::uint32_t) override { return 0; }
  int SaveDC(Hdc) override { return 0; }
  bool RestoreDC(Hdc, int) override { return false; }
  int IntersectClipRect(Hdc, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    return 0;
  }
  Hfont CreateFont(const FontRequest&) override { return {}; }
  bool GetTextMetrics(Hdc, TextMetric&) override { return false; }
  std::string GetTextFace(Hdc) override { return {}; }
  int DrawText(Hdc, std::string_view, WinRect&, std::uint32_t) override { return 0; }

 private:
  std::mutex mu_;
  std::vector<WindowDc> window_dcs_;
  int screen_dcs_ = 0;
  int ended_ = 0;
  std::uintptr_t next_ = 0;
};

// A message a window procedure received.
struct Received {
  Hwnd hwnd;
  std::uint32_t message;
  WParam w;
  LParam l;
};

inline constexpr char kTestClass[] = "VlsTestWindow";

class WindowSystemTest : public testing::Test {
 protected:
  explicit WindowSystemTest(XvfbOptions screen = {}) : xvfb_(screen) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb_.Started()) << xvfb_.Errors();
    ui_ = NewUserInterface();
    WindowClass c;
    c.Name = kTestClass;
    c.Instance = ui_->GetModuleHandle();
    c.Cursor = ui_->LoadCursor(kIdcArrow);
    c.Proc = [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
      {
        std::lock_guard lock(mu_);
        received_.push_back({h, m, w, l});
      }
      if (on_message_) {
        if (std::optional<LResult> r = on_message_(h, m, w, l)) return *r;
      }
      return ui_->DefWindowProc(h, m, w, l);
    };
    ASSERT_TRUE(ui_->RegisterClassEx(c).has_value());
  }

  // The window system under test: alone, with the recording GDI; a fixture testing the whole
  // backend makes it otherwise.
  virtual std::shared_ptr<X11UserInterface> NewUserInterface() {
    return NewX11UserInterface({.display_name = xvfb_.Display(), .clock = &clock_, .gdi = gdi_});
  }

  Hwnd Create(std::uint32_t style, WinRect r, Hwnd parent = {}, std::uintptr_t id = 0,
              std::uint32_t ex_style = 0, std::string title = "Fenêtre") {
    WindowCreation w;
    w.ClassName = kTestClass;
    w.Title = std::move(title);
    w.Style = style;
    w.ExStyle = ex_style;
    w.X = r.Left;
    w.Y = r.Top;
    w.Width = r.Width();
    w.Height = r.Height();
    w.Parent = parent;
    w.MenuOrId = id;
    base::Result<Hwnd> hwnd = ui_->CreateWindowEx(w);
    EXPECT_TRUE(hwnd.has_value());
    Sync();  // other clients (the test's connection) see the window from now on
    return hwnd.value_or(Hwnd{});
  }

  std::vector<Received> Messages() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // The messages received of one kind.
  std::vector<Received> Messages(std::uint32_t message) {
    std::vector<Received> out;
    for (const Received& r : Messages()) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }
  void ClearMessages() {
    std::lock_guard lock(mu_);
    received_.clear();
  }

  // Serves the thread's queue until `done` holds (a safety net of real time bounds it).
  template <typename Done>
  bool PumpUntil(Done&& done) {
    return base::testing::Eventually([&] {
      Pump();
      return done();
    });
  }
  void Pump() {
    Msg m;
    while (ui_->PeekMessage(m, {}, true)) {
      ui_->TranslateMessage(m);
      ui_->DispatchMessage(m);
    }
  }

  // Once the window system has had an answer from the server, the server has carried out its
  // earlier requests: what the test's own connection asks next sees them.
  void Sync() { ui_->GetCursorPos(); }

  // Whether the server shows the window (the test's connection asks it).
  bool Viewable(Hwnd hwnd) { return xvfb_.Viewable(ui_->XWindowOf(hwnd)); }
  xcb_atom_t Atom(const std::string& name) {
    xcb_connection_t* c = xvfb_.Connection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }
  // A property of a window as the server holds it (bytes).
  std::string Property(xcb_window_t window, xcb_atom_t property) {
    xcb_connection_t* c = xvfb_.Connection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
        nullptr);
    std::string value;
    if (reply) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return value;
  }
  // A ClientMessage from the test's connection, as another process sends one.
  void SendClientMessage(xcb_window_t window, xcb_atom_t type, std::vector<std::uint32_t> data) {
    xcb_client_message_event_t e = {};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = type;
    for (size_t i = 0; i < data.size() && i < 5; ++i) e.data.data32[i] = data[i];
    xcb_send_event(xvfb_.Connection(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(xvfb_.Connection());
  }
  // Waits until the window system has handled every event the server had sent it (an exposure
  // of a newly shown window, say), and serves what they queued: a message posted from the test's
  // connection comes after them in the event stream.
  void CatchUp(Hwnd hwnd) {
    Sync();
    constexpr std::uint32_t kCaughtUp = kWmApp + 0x3FF;
    SendClientMessage(ui_->XWindowOf(hwnd), Atom("_VLS_POSTED_MESSAGE"), {kCaughtUp, 0, 0, 0, 0});
    EXPECT_TRUE(PumpUntil([&] { return !Messages(kCaughtUp).empty(); }));
    Pump();
  }
  // Input through XTest.
  void MovePointer(int x, int y) {
    xcb_test_fake_input(xvfb_.Connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                        xvfb_.Screen()->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_flush(xvfb_.Connection());
  }
  void Button(std::uint8_t button, bool press) {
    xcb_test_fake_input(xvfb_.Connection(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(xvfb_.Connection());
  }
  void Key(xcb_keycode_t keycode, bool press) {
    xcb_test_fake_input(xvfb_.Connection(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(xvfb_.Connection());
  }

  // The server's keyboard map: `per` keysyms for each keycode from `min` to `max`.
  struct KeyboardMap {
    int min = 0, max = 0, per = 0;
    std::vector<xcb_keysym_t> syms;
    xcb_keysym_t At(int code, int level) const { return syms[(code - min) * per + level]; }
  };
  KeyboardMap ReadKeyboardMap() {
    xcb_connection_t* c = xvfb_.Connection();
    const xcb_setup_t* setup = xcb_get_setup(c);
    KeyboardMap map{.min = setup->min_keycode, .max = setup->max_keycode};
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, map.max - map.min + 1), nullptr);
    if (!reply) return map;
    map.per = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return map;
  }

  // The keycode typing `sym` at its first level; 0 when none does.
  xcb_keycode_t KeycodeOf(xkb_keysym_t sym) {
    const KeyboardMap map = ReadKeyboardMap();
    for (int code = map.min; map.per > 0 && code <= map.max; ++code) {
      if (map.At(code, 0) == sym) return static_cast<xcb_keycode_t>(code);
    }
    return 0;
  }

  // A keycode typing nothing, given `sym` at every level, as a user's layout would; 0 when the
  // server has none spare.
  xcb_keycode_t RemapSpareKeycode(xkb_keysym_t sym) {
    const KeyboardMap map = ReadKeyboardMap();
    for (int code = map.max; map.per > 0 && code > map.min; --code) {
      bool empty = true;
      for (int i = 0; i < map.per; ++i) empty = empty && map.At(code, i) == 0;
      if (!empty) continue;
      const std::vector<xcb_keysym_t> keysyms(static_cast<size_t>(map.per), sym);
      xcb_change_keyboard_mapping(xvfb_.Connection(), 1, static_cast<xcb_keycode_t>(code),
                                  static_cast<std::uint8_t>(map.per), keysyms.data());
      xcb_flush(xvfb_.Connection());
      return static_cast<xcb_keycode_t>(code);
    }
    return 0;
  }

  XvfbForTests xvfb_;
  base::FakeClock clock_{base::Time{}};
  std::shared_ptr<RecordingGdi> gdi_ = std::make_shared<RecordingGdi>();
  std::shared_ptr<X11UserInterface> ui_;
  // Answers a message instead of DefWindowProc when it returns a value.
  std::function<std::optional<LResult>(Hwnd, std::uint32_t, WParam, LParam)> on_message_;

 private:
  std::mutex mu_;
  std::vector<Received> received_;
};

}  // namespace vls::platform
