// The help-desk windows on a real X server of the test's own: the X11 backend on a clock of the
// test's (the Desk's clock too), a Kit and a Desk over it, the user's roaming folder in a temporary
// folder, input through XTest (the synthetic input facility), and a pump that serves the queue as
// the tray's loop does. Header-only, for the X11 tests of this folder (Linux only).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/desk_loop.hpp"
#include "agent/internal/helpdesk/help_form.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/ui/x11_user_interface.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/logos.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/clock.hpp"
#include "base/utf16.hpp"

namespace vls::helpdesk {

// Set-1 scan codes of the keys the tests press.
inline constexpr std::uint16_t kScanEscape = 1;
inline constexpr std::uint16_t kScanTab = 15;
inline constexpr std::uint16_t kScanEnter = 28;
inline constexpr std::uint16_t kScanShift = 42;
inline constexpr std::uint16_t kScanDown = 80;  // extended

class FormOnX11 {
 public:
  static constexpr int kScreenW = 1600, kScreenH = 1400;

  explicit FormOnX11(int dpi) : xvfb_({.width = kScreenW, .height = kScreenH, .dpi = dpi}) {
    if (!xvfb_.Started() || dir_.path().empty()) return;
    const winui::Image& icon = winui::Logo("icon", 256);
    platform::RegisterAppIcon(icon.W, icon.H, icon.Pix);
    backend_ = platform::NewX11Backend(xvfb_.Display(), &clock);
    input_ = platform::NewX11SyntheticInput(xvfb_.Display());
    env.Set("APPDATA", dir_.path().string());
    kit_.emplace(*backend_.user_interface, *backend_.gdi);
    desk_.emplace(*kit_, env);
    desk_->clock = &clock;
  }
  ~FormOnX11() {
    if (!desk_) return;
    for (WindowKind kind : {WindowKind::kHelpForm, WindowKind::kChats, WindowKind::kReboot}) {
      if (desk_->hasLive(kind)) (void)ui().DestroyWindow(desk_->live(kind)->hwnd);
    }
  }

  bool Started() const { return desk_.has_value(); }
  std::string Errors() const { return xvfb_.Errors(); }
  platform::X11UserInterface& ui() { return *backend_.user_interface; }
  winui::Kit& kit() { return *kit_; }
  Desk& desk() { return *desk_; }
  int Dpi() { return static_cast<int>(ui().GetDpiForSystem()); }
  const std::filesystem::path& AppData() const { return dir_.path(); }

  // Opens the form (or brings it forward) with the test's submit callback.
  std::shared_ptr<HelpForm> Open(std::optional<TabNav> nav = std::nullopt) {
    return HelpForm::openForm(
        desk(), Dpi(),
        [this](const Submission& s) {
          submitted.push_back(s);
          return refuse_submit ? base::Errorf("canal du service saturé") : base::Error();
        },
        [this] { ++closed; }, std::move(nav), info);
  }
  std::shared_ptr<HelpForm> Form() {
    return std::static_pointer_cast<HelpForm>(desk().live(WindowKind::kHelpForm));
  }

  // Serves the queue as the tray's loop does until done() holds; false when it still does not
  // after 20 s (a safety net against a window that never answers, not a measure of speed).
  bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      PumpPending();
      if (done()) return true;
      ::usleep(2000);
    }
    return false;
  }
  // Handles every message queued by now (posted messages come first, in order).
  void PumpPending() {
    platform::Msg msg;
    while (ui().PeekMessage(msg, platform::Hwnd{}, true)) {
      if (winui::OfferToWindows(kit(), deskLoopWindows(desk(), loopOrder), msg)) continue;
      ui().TranslateMessage(msg);
      ui().DispatchMessage(msg);
    }
  }

  // Typing and keys, through XTest.
  void Type(std::string_view text) {
    std::vector<platform::InputRecord> records;
    for (char16_t unit : base::EncodeUTF16(text)) {
      records.push_back(
          {.type = platform::kInputKeyboard, .scan = unit, .flags = platform::kKeyUnicode});
      records.push_back({.type = platform::kInputKeyboard,
                         .scan = unit,
                         .flags = platform::kKeyUnicode | platform::kKeyUp});
    }
    input_->SendInput(records);
  }
  void Press(std::uint16_t scan, bool extended = false) {
    Key(scan, true, extended);
    Key(scan, false, extended);
  }
  // One key down or up.
  void Key(std::uint16_t scan, bool down, bool extended = false) {
    std::uint32_t flags = platform::kKeyScanCode;
    if (!down) flags |= platform::kKeyUp;
    if (extended) flags |= platform::kKeyExtended;
    const platform::InputRecord record{
        .type = platform::kInputKeyboard, .scan = scan, .flags = flags};
    input_->SendInput({&record, 1});
  }
  // The pointer to a point of a window's client area.
  void MoveTo(platform::Hwnd window, int x, int y) {
    const platform::WinPoint at = ui().ClientToScreen(window, {x, y});
    const platform::InputRecord move{.dx = Absolute(at.X, kScreenW),
                                     .dy = Absolute(at.Y, kScreenH),
                                     .flags = platform::kMouseMove | platform::kMouseAbsolute};
    input_->SendInput({&move, 1});
  }
  // Wheel notches (positive: away from the user) with the pointer at a point of the window.
  void Wheel(platform::Hwnd window, int x, int y, int notches) {
    MoveTo(window, x, y);
    const platform::InputRecord wheel{.mouse_data = notches * platform::kWheelDelta,
                                      .flags = platform::kMouseWheel};
    input_->SendInput({&wheel, 1});
  }
  // A left click at a point of a window's client area.
  void Click(platform::Hwnd window, int x, int y) {
    const platform::WinPoint at = ui().ClientToScreen(window, {x, y});
    const platform::InputRecord records[] = {
        {.dx = Absolute(at.X, kScreenW),
         .dy = Absolute(at.Y, kScreenH),
         .flags = platform::kMouseMove | platform::kMouseAbsolute},
        {.flags = platform::kMouseLeftDown},
        {.flags = platform::kMouseLeftUp},
    };
    input_->SendInput(records);
  }
  // The pointer out of every window.
  void MoveAway() {
    const platform::InputRecord move{
        .dx = 0, .dy = 65535, .flags = platform::kMouseMove | platform::kMouseAbsolute};
    input_->SendInput({&move, 1});
  }

  // The client area as the server shows it, once it carried out everything sent to it.
  winui::PixelImage Picture(platform::Hwnd hwnd, int w, int h) {
    (void)GetCursorRoundTrip();
    return {w, h, xvfb_.ReadPixels(ui().XWindowOf(hwnd), 0, 0, w, h)};
  }
  // The client area once painted everywhere and unchanged between two readings while the queue
  // is served; false when it never got there.
  bool StillPicture(platform::Hwnd hwnd, int w, int h, winui::PixelImage& out) {
    winui::PixelImage last;
    const bool still = PumpUntil([&] {
      winui::PixelImage now = Picture(hwnd, w, h);
      const bool painted =
          std::none_of(now.Pix.begin(), now.Pix.end(), [](std::uint32_t p) { return p == 0; });
      const bool same = painted && now.Pix == last.Pix;
      last = std::move(now);
      return same;
    });
    out = std::move(last);
    return still;
  }

  base::FakeClock clock{base::Time::Unix(1'800'000'000)};
  platform::FakeEnvironment env;
  Info info{.Device = "PC-COMPTA-03",
            .Organization = "Cabinet Durand",
            .Connected = true,
            .Version = "1.4.0",
            .Phone = "01 99 00 41 27"};
  std::vector<Submission> submitted;
  bool refuse_submit = false;
  // The windows the pump serves, in the tray loop's order unless a test serves others.
  std::vector<WindowKind> loopOrder = kTrayLoopOrder;
  int closed = 0;

 private:
  platform::WinPoint GetCursorRoundTrip() { return ui().GetCursorPos(); }
  static std::int32_t Absolute(int v, int size) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(v) * 65535 + (size - 1) / 2) /
                                     (size - 1));
  }

  platform::XvfbForTests xvfb_;
  platform::TempDirForTests dir_;
  platform::X11Backend backend_;
  std::shared_ptr<platform::SyntheticInput> input_;
  std::optional<winui::Kit> kit_;
  std::optional<Desk> desk_;
};

}  // namespace vls::helpdesk
