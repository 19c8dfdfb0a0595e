// A Kit on the real X11 backend, over an X server of the test's own, and windows of the kit's
// recipe on it, for the kit's tests on Linux. Header-only.
//
//   X11KitForTests x(144);
//   ASSERT_TRUE(x.Started()) << x.Errors();
//   TestWindow w(x, 300, 200);  // w.common: what its paint draws
//   ASSERT_TRUE(w.Open());
//   PixelImage picture = x.Picture(w.hwnd, 300, 200);
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "agent/internal/winui/window_messages.hpp"
#include "agent/internal/winui/window_recipe.hpp"

namespace vls::winui {

class X11KitForTests {
 public:
  // The screen is large enough for every window of the tests at 144 DPI.
  explicit X11KitForTests(int dpi) : xvfb_({.width = 1600, .height = 1400, .dpi = dpi}) {
    if (!xvfb_.Started()) return;
    backend_ = platform::NewX11Backend(xvfb_.Display());
    kit_.emplace(*backend_.user_interface, *backend_.gdi);
  }

  bool Started() const { return kit_.has_value(); }
  std::string Errors() const { return xvfb_.Errors(); }
  Kit& kit() { return *kit_; }
  platform::X11UserInterface& ui() { return *backend_.user_interface; }
  // The windows' scale, s = system DPI / 96.
  double Scale() { return ui().GetDpiForSystem() / 96.0; }
  int Dpi() { return static_cast<int>(ui().GetDpiForSystem()); }

  // Serves the thread's queue until done() holds; false when it still does not after 20 s (a
  // safety net against a window that never paints, not a measure of speed).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      platform::Msg msg;
      while (ui().PeekMessage(msg, platform::Hwnd{}, true)) {
        ui().TranslateMessage(msg);
        ui().DispatchMessage(msg);
      }
      if (done()) return true;
      ::usleep(2000);
    }
    return false;
  }

  // The w x h pixels at the top left of a window's client area as the server shows them, once
  // the server has carried out everything the backend sent it (a round trip on the backend's
  // connection: the pointer query of GetCursorPos).
  PixelImage Picture(platform::Hwnd hwnd, int w, int h) {
    (void)ui().GetCursorPos();
    return {w, h, xvfb_.ReadPixels(ui().XWindowOf(hwnd), 0, 0, w, h)};
  }

 private:
  platform::XvfbForTests xvfb_;
  platform::X11Backend backend_;
  std::optional<Kit> kit_;
};

// A borderless window of the kit's recipe, w x h device pixels, whose procedure gives every
// message to the common answers with `common`.
class TestWindow {
 public:
  // One test window at a time.
  TestWindow(X11KitForTests& x, int w, int h) : x_(x), w_(w), h_(h) {
    common.Scale = x.Scale();
    Current() = this;
  }
  ~TestWindow() {
    if (hwnd != platform::Hwnd{}) (void)x_.ui().DestroyWindow(hwnd);
    Current() = nullptr;
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Registers the class, creates the window (without showing it), then calls `before_show`
  // (to add child controls), shows it and serves the queue until it and its `children`
  // owner-drawn buttons are painted.
  ::testing::AssertionResult Open(const std::function<void()>& before_show = {}, int children = 0) {
    Kit& kit = x_.kit();
    if (base::Error e = RegisterWindowClass(kit, "VlsTestWindow", Proc())) {
      return ::testing::AssertionFailure() << e.message();
    }
    base::Result<platform::Hwnd> created = CreateCentredWindow(kit, {.ClassName = "VlsTestWindow",
                                                                     .Title = "Test",
                                                                     .Style = platform::kWsPopup,
                                                                     .Width = w_,
                                                                     .Height = h_});
    if (!created) return ::testing::AssertionFailure() << created.error().message();
    hwnd = *created;
    if (before_show) before_show();
    x_.ui().ShowWindow(hwnd, platform::kSwShow);
    if (!x_.PumpUntil([&] { return paints > 0 && drawn_items >= children; })) {
      return ::testing::AssertionFailure()
             << "painted " << paints << " times, " << drawn_items << " buttons drawn";
    }
    return ::testing::AssertionSuccess();
  }

  // The window's whole client area as the server shows it.
  PixelImage Picture() { return x_.Picture(hwnd, w_, h_); }

  CommonMessages common;
  Buttons buttons;
  platform::Hwnd hwnd{};
  int paints = 0;
  int drawn_items = 0;

 private:
  platform::WindowProc Proc() {
    // The class keeps the procedure it was first registered with: the procedure finds the
    // test window of the moment.
    X11KitForTests* x = &x_;
    return [x](platform::Hwnd h, std::uint32_t m, platform::WParam w,
               platform::LParam l) -> platform::LResult {
      TestWindow* self = Current();
      if (!self) return x->kit().ui().DefWindowProc(h, m, w, l);
      if (m == platform::kWmPaint) ++self->paints;
      if (m == platform::kWmDrawItem) ++self->drawn_items;
      if (auto answer = HandleCommonMessage(self->x_.kit(), self->common, h, m, w, l)) {
        return *answer;
      }
      return self->x_.kit().ui().DefWindowProc(h, m, w, l);
    };
  }
  static TestWindow*& Current() {
    static TestWindow* current = nullptr;
    return current;
  }

  X11KitForTests& x_;
  int w_, h_;
};

}  // namespace vls::winui
