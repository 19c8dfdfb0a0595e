// The session UI on a real X server: the consent dialog clicked through XTest and compared with
// reference pictures, the banner dragged, pressed and closed by another program.
#ifdef __linux__

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "agent/internal/winui/logos.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

constexpr int kScreenW = 1280, kScreenH = 800;
// The dialog at 96 DPI: 480 x 304, centred, one third down.
constexpr int kDialogX = (kScreenW - 480) / 2, kDialogY = (kScreenH - 304) / 3;

// The texts of the dialog, grown by 2 px, where glyph edges may differ by a few levels.
std::vector<winui::Rect> DialogTextAreas() {
  const std::vector<winui::Rect> texts = {
      {24, 44, 432, 18},   {22, 90, 44, 44},    {78, 92, 382, 24},
      {78, 116, 382, 18},  {20, 144, 440, 46},  {20, 206, 440, 18},
      {230, 252, 106, 40}, {346, 252, 114, 40}, {24, 16, 220, 24},  // the header's wordmark
  };
  std::vector<winui::Rect> grown;
  for (const winui::Rect& r : texts) grown.push_back(r.Inset(-2));
  return grown;
}

// One X server and one backend for the suite, on a clock of the tests' own: the countdown and
// the banner's timer move only when a test advances it.
class SessionUiOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clock_ = new base::FakeClock(base::Time::Unix(1'800'000'000));
    x_ = new platform::XvfbForTests({.width = kScreenW, .height = kScreenH, .dpi = 96});
    if (!x_->Started()) return;
    backend_ = new platform::X11Backend(platform::NewX11Backend(x_->Display(), clock_));
    const winui::Image& icon = winui::Logo("icon", 256);
    platform::RegisterAppIcon(icon.W, icon.H, icon.Pix);
    setUIPlatform({backend_->user_interface, backend_->gdi});
  }
  static void TearDownTestSuite() {
    setUIPlatform({});
    delete backend_;
    delete x_;
    backend_ = nullptr;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    MovePointer(2, kScreenH - 2);  // away from every window
  }
  void TearDown() override {
    if (handle_) {
      handle_->stop();
      clock_->Advance(1s);  // a dialog's loop looks at `quit` after its next message
      EXPECT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
    }
  }

  platform::X11UserInterface& ui() { return *backend_->user_interface; }

  std::shared_ptr<uiHandle> Start(uiRequest request) {
    handle_ = startUI(request);
    return handle_;
  }

  // The shown window of a class, once there is one and the server shows it too: the UI maps
  // its window on a connection of its own, which the server may serve after the test's clicks.
  Hwnd Shown(const char* class_name) {
    Hwnd found{};
    EXPECT_TRUE(base::testing::Eventually([&] {
      found = ui().FindWindow(class_name);
      return found != Hwnd{} && ui().IsWindowVisible(found) && Viewable(found);
    })) << class_name;
    return found;
  }
  bool Viewable(Hwnd hwnd) { return x_->Viewable(ui().XWindowOf(hwnd)); }

  std::optional<Decision> NextDecision() {
    std::optional<Decision> d;
    EXPECT_TRUE(base::testing::Eventually(
        [&] { return (d = handle_->decision.TryReceive()).has_value(); }));
    return d;
  }

  // The pixels of a window as the server shows them.
  winui::PixelImage Picture(Hwnd hwnd, int w, int h) {
    return {w, h, x_->ReadPixels(ui().XWindowOf(hwnd), 0, 0, w, h)};
  }
  std::uint32_t PixelOfScreen(int x, int y) { return x_->ReadPixels(0, x, y, 1, 1).at(0); }

  void MovePointer(int x, int y) {
    xcb_test_fake_input(x_->Connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME,
                        x_->Screen()->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_flush(x_->Connection());
  }
  void Button(bool press) {
    xcb_test_fake_input(x_->Connection(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(x_->Connection());
  }
  void Click(int x, int y) {
    MovePointer(x, y);
    Button(true);
    Button(false);
  }

  // One tick of the UI's timers, once the UI has taken the previous one (a tick given while one
  // is pending would merge into it): `seen` tells the tick's effect.
  void Tick(const std::function<bool()>& seen) {
    clock_->Advance(1s);
    EXPECT_TRUE(base::testing::Eventually(seen));
  }

  // The dialog compared with its reference once painted (its countdown bar, which the single
  // copy of the paint puts on the screen with everything else, and both buttons are there).
  void ExpectPicture(Hwnd dialog, const std::string& reference) {
    ASSERT_TRUE(base::testing::Eventually([&] {
      const std::uint32_t bar = PixelOfScreen(kDialogX + 25, kDialogY + 198);
      // The buttons draw themselves after the dialog (the server shows black until then).
      return (bar == 0x2563EB || bar == 0xF59E0B) &&
             PixelOfScreen(kDialogX + 240, kDialogY + 272) != 0 &&
             PixelOfScreen(kDialogX + 356, kDialogY + 272) != 0;
    }));
    winui::PixelImage drawn;
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    // A hovered button or a late expose may still change the picture for a moment.
    EXPECT_TRUE(base::testing::Eventually([&] {
      drawn = Picture(dialog, 480, 304);
      last = winui::MatchesReference(drawn, reference, DialogTextAreas());
      return bool(last);
    })) << last.message();
  }

  static base::FakeClock* clock_;
  static platform::XvfbForTests* x_;
  static platform::X11Backend* backend_;
  std::shared_ptr<uiHandle> handle_;
};

base::FakeClock* SessionUiOnX11::clock_ = nullptr;
platform::XvfbForTests* SessionUiOnX11::x_ = nullptr;
platform::X11Backend* SessionUiOnX11::backend_ = nullptr;

TEST_F(SessionUiOnX11, AllowShowsTheBannerThenAccepts) {
  Start({.technicianName = "  Marie Dupont  ",
         .consentRequired = true,
         .consentTimeout = 30s,
         .control = true});
  const Hwnd dialog = Shown(kConsentClass);
  ASSERT_NE(dialog, Hwnd{});
  ExpectPicture(dialog, "consent-first-paint");

  // "Autoriser": its face at (346, 252), 114 x 40.
  Click(kDialogX + 346 + 57, kDialogY + 252 + 20);
  EXPECT_EQ(NextDecision(), Decision::kAccepted);
  // The acceptance comes once the banner is on the screen.
  const Hwnd banner = ui().FindWindow(kBannerClass);
  ASSERT_NE(banner, Hwnd{});
  EXPECT_TRUE(ui().IsWindowVisible(banner));
  EXPECT_FALSE(ui().IsWindow(dialog));

  handle_->stop();
  EXPECT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
  EXPECT_EQ(ui().FindWindow(kBannerClass), Hwnd{});
  handle_->stop();  // a second stop does nothing
}

TEST_F(SessionUiOnX11, RefuseEndsTheUi) {
  Start({.technicianName = "Marie", .consentRequired = true, .consentTimeout = 30s});
  ASSERT_NE(Shown(kConsentClass), Hwnd{});
  // "Refuser": its face at (230, 252), 106 x 40.
  Click(kDialogX + 230 + 53, kDialogY + 252 + 20);
  EXPECT_EQ(NextDecision(), Decision::kRefused);
  // The UI ends by itself; nothing stays on the screen.
  EXPECT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
  EXPECT_EQ(ui().FindWindow(kConsentClass), Hwnd{});
  EXPECT_EQ(ui().FindWindow(kBannerClass), Hwnd{});
}

TEST_F(SessionUiOnX11, TheCountdownRefusesByItself) {
  Start({.technicianName = "Marie", .consentRequired = true, .consentTimeout = 2s});
  const Hwnd dialog = Shown(kConsentClass);
  ASSERT_NE(dialog, Hwnd{});
  // The bar, full at first (2 of 2 s), is half as long after one second.
  const int bar_mid = kDialogX + 20 + 330, bar_y = kDialogY + 198;
  ASSERT_TRUE(base::testing::Eventually([&] { return PixelOfScreen(bar_mid, bar_y) != 0xE2E8F0; }));
  Tick([&] { return PixelOfScreen(bar_mid, bar_y) == 0xE2E8F0; });
  EXPECT_FALSE(handle_->decision.TryReceive().has_value());
  clock_->Advance(1s);
  EXPECT_EQ(NextDecision(), Decision::kTimedOut);
  EXPECT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
}

TEST_F(SessionUiOnX11, TheBarTurnsAmberForTheLastTenSeconds) {
  Start({.technicianName = "Marie Dupont",
         .consentRequired = true,
         .consentTimeout = 12s,
         .control = true});
  const Hwnd dialog = Shown(kConsentClass);
  ASSERT_NE(dialog, Hwnd{});
  const int bar_x = kDialogX + 25, bar_y = kDialogY + 198;
  ASSERT_TRUE(base::testing::Eventually([&] { return PixelOfScreen(bar_x, bar_y) == 0x2563EB; }));
  // 12 s: the accent bar, full; at 11 s its end is the track's colour.
  const int bar_end = kDialogX + 20 + 440 - 20;
  Tick([&] { return PixelOfScreen(bar_end, bar_y) == 0xE2E8F0; });
  Tick([&] { return PixelOfScreen(bar_x, bar_y) == 0xF59E0B; });
  ExpectPicture(dialog, "consent-amber");
}

TEST_F(SessionUiOnX11, TechnicianNames) {
  struct Case {
    std::string technician;
    bool control;
    std::string reference;
  };
  const Case cases[] = {
      {" \t ", false, "consent-name-blank"},
      {"élodie Martin", false, "consent-name-accented"},
      {"Jean-Baptiste Alexandre de La Rochefoucauld-Montmorency, support informatique de niveau 3",
       true, "consent-name-long"},
  };
  for (const Case& c : cases) {
    Start({.technicianName = c.technician,
           .consentRequired = true,
           .consentTimeout = 30s,
           .control = c.control});
    const Hwnd dialog = Shown(kConsentClass);
    ASSERT_NE(dialog, Hwnd{});
    ExpectPicture(dialog, c.reference);
    handle_->stop();
    clock_->Advance(1s);  // the loop looks at `quit` after its next message
    ASSERT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
    EXPECT_EQ(handle_->decision.TryReceive(), Decision::kRefused);
    handle_.reset();
  }
}

// The banner's place at 96 DPI: 600 x 52, centred, 6 from the top.
constexpr int kBannerW = 600, kBannerX = (kScreenW - kBannerW) / 2, kBannerY = 6;

TEST_F(SessionUiOnX11, TheBannerPaintsAndMovesSidewaysOnly) {
  Start({.technicianName = "Marie"});
  EXPECT_EQ(NextDecision(), Decision::kAccepted);
  const Hwnd banner = Shown(kBannerClass);
  ASSERT_NE(banner, Hwnd{});
  // Its background, strip and stop button.
  EXPECT_TRUE(base::testing::Eventually([&] {
    return PixelOfScreen(kBannerX + 300, kBannerY + 2) == 0x0B1120 &&
           PixelOfScreen(kBannerX, kBannerY + 50) == 0x2563EB &&
           PixelOfScreen(kBannerX + kBannerW - 126 + 4, kBannerY + 24) == 0xDC2626;
  })) << winui::HexPixel(PixelOfScreen(kBannerX + 300, kBannerY + 2))
      << " " << winui::HexPixel(PixelOfScreen(kBannerX, kBannerY + 50)) << " "
      << winui::HexPixel(PixelOfScreen(kBannerX + kBannerW - 126 + 4, kBannerY + 24));
  EXPECT_EQ(ui().GetWindowRect(banner).Left, kBannerX);

  // Dragged by its body down and to the right: it goes right only.
  MovePointer(kBannerX + 300, kBannerY + 20);
  Button(true);
  MovePointer(kBannerX + 350, kBannerY + 220);
  MovePointer(kBannerX + 400, kBannerY + 320);
  EXPECT_TRUE(
      base::testing::Eventually([&] { return ui().GetWindowRect(banner).Left == kBannerX + 100; }));
  EXPECT_EQ(ui().GetWindowRect(banner).Top, kBannerY);
  // Far beyond the right edge: it stops at the edge.
  MovePointer(kScreenW + 2000, kBannerY + 20);
  MovePointer(kScreenW - 1, kBannerY + 20);
  EXPECT_TRUE(base::testing::Eventually(
      [&] { return ui().GetWindowRect(banner).Left == kScreenW - kBannerW; }));
  Button(false);
  EXPECT_EQ(ui().GetWindowRect(banner).Top, kBannerY);
  // The 2-s timer raises it again without moving it.
  clock_->Advance(2s);
  EXPECT_TRUE(base::testing::Eventually(
      [&] { return PixelOfScreen(kScreenW - 300, kBannerY + 2) == 0x0B1120; }));
  EXPECT_EQ(ui().GetWindowRect(banner).Left, kScreenW - kBannerW);
}

TEST_F(SessionUiOnX11, TwoPressesOfTerminerLeaveOneToken) {
  Start({.technicianName = "Marie"});
  EXPECT_EQ(NextDecision(), Decision::kAccepted);
  const Hwnd banner = Shown(kBannerClass);
  ASSERT_NE(banner, Hwnd{});
  const int stop_x = kBannerX + kBannerW - 126 + 56, stop_y = kBannerY + 24;
  ASSERT_TRUE(
      base::testing::Eventually([&] { return PixelOfScreen(stop_x - 50, stop_y) == 0xDC2626; }));
  Click(stop_x, stop_y);
  Click(stop_x, stop_y);
  // Then a drag of the banner: once it moved, the UI thread has handled both presses before.
  MovePointer(kBannerX + 100, kBannerY + 20);
  Button(true);
  MovePointer(kBannerX + 110, kBannerY + 20);
  EXPECT_TRUE(
      base::testing::Eventually([&] { return ui().GetWindowRect(banner).Left == kBannerX + 10; }));
  Button(false);
  EXPECT_TRUE(handle_->terminate.TryReceive().has_value());
  EXPECT_FALSE(handle_->terminate.TryReceive().has_value()) << "one token for two presses";
  EXPECT_TRUE(ui().IsWindowVisible(banner)) << "the banner stays until stop";
  EXPECT_FALSE(handle_->done.IsClosed());
}

TEST_F(SessionUiOnX11, ClosedByAnotherProgramCountsAsAPress) {
  platform::DesktopPeerForTests peer(x_->Display());
  ASSERT_TRUE(peer.Ready());
  Start({.technicianName = "Marie"});
  EXPECT_EQ(NextDecision(), Decision::kAccepted);
  const Hwnd banner = Shown(kBannerClass);
  ASSERT_NE(banner, Hwnd{});

  peer.Command("close " + std::to_string(ui().XWindowOf(banner)));
  ASSERT_TRUE(peer.WaitForCount("sent", 1));
  EXPECT_TRUE(
      base::testing::Eventually([&] { return handle_->terminate.TryReceive().has_value(); }));
  EXPECT_TRUE(ui().IsWindowVisible(banner)) << "the banner stays until stop";

  // Destroyed by it: a press, and a banner again.
  peer.Command("destroy " + std::to_string(ui().XWindowOf(banner)));
  ASSERT_TRUE(peer.WaitForCount("sent", 2));
  EXPECT_TRUE(
      base::testing::Eventually([&] { return handle_->terminate.TryReceive().has_value(); }));
  EXPECT_TRUE(base::testing::Eventually([&] {
    const Hwnd again = ui().FindWindow(kBannerClass);
    return again != Hwnd{} && again != banner && ui().IsWindowVisible(again);
  }));

  handle_->stop();
  EXPECT_TRUE(base::testing::Eventually([&] { return handle_->done.IsClosed(); }));
  EXPECT_FALSE(handle_->terminate.TryReceive().has_value()) << "stop is no press";
}

TEST_F(SessionUiOnX11, ASecondUiOfTheProcessFails) {
  Start({.technicianName = "Marie"});
  EXPECT_EQ(NextDecision(), Decision::kAccepted);
  std::shared_ptr<uiHandle> second = startUI({.technicianName = "Paul"});
  EXPECT_TRUE(base::testing::Eventually([&] { return second->done.IsClosed(); }));
  EXPECT_EQ(second->decision.TryReceive(), Decision::kFailed);
  // The first one's classes and banner are untouched.
  const Hwnd banner = ui().FindWindow(kBannerClass);
  ASSERT_NE(banner, Hwnd{});
  EXPECT_TRUE(ui().IsWindowVisible(banner));
  second->stop();
}

}  // namespace
}  // namespace vls::session

#endif  // __linux__
