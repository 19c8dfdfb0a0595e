// The reboot window on a real X server, clicked through XTest: restarting now, and a
// postponement chosen in the menu with the keys.
#ifdef __linux__

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/reboot_window.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using namespace std::chrono_literals;

// The variable exists for its initializer, which registers the fonts before the tests run.
// GoogleTest takes ownership of the environment.
[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

class RebootWindowX11Test : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without an X server.
  void SetUp() override { ASSERT_TRUE(x_.Started()) << x_.Errors(); }

  std::shared_ptr<RebootWindow> Show(std::vector<int> postpone, int left) {
    showReboot(x_.desk(), x_.Dpi(),
               [this](const std::string& id, int minutes) {
                 choices_.emplace_back(id, minutes);
                 // Each choice counts as queued, so a postponement closes the window.
                 return true;
               },
               {.ID = "r1",
                .Show = true,
                .Technician = "Paul",
                .Deadline = x_.clock.Now().Add(30min),
                .Postpone = std::move(postpone),
                .Left = left});
    auto w = std::static_pointer_cast<RebootWindow>(x_.desk().live(WindowKind::kReboot));
    if (w) {
      // A click needs a window that is on the screen, hence the wait. A null window is left for
      // the caller to assert on.
      EXPECT_TRUE(x_.PumpUntil([&] { return x_.ui().IsWindowVisible(w->hwnd); }));
    }
    return w;
  }
  // The button's rectangle is in screen pixels while Click takes the window's client pixels, so
  // the client origin is subtracted. A button from (300, 400) to (500, 440) with the origin at
  // (100, 100) is clicked at (300, 320).
  void ClickButton(const RebootWindow& w, const winui::Button& b) {
    const platform::WinRect r = x_.ui().GetWindowRect(b.Hwnd);
    const platform::WinPoint origin = x_.ui().ClientToScreen(w.hwnd, {0, 0});
    x_.Click(w.hwnd, (r.Left + r.Right) / 2 - origin.X, (r.Top + r.Bottom) / 2 - origin.Y);
  }

  FormOnX11 x_{96};
  std::vector<std::pair<std::string, int>> choices_;
};

TEST_F(RebootWindowX11Test, RestartNow) {
  auto w = Show({15, 60, 240}, 3);
  ASSERT_TRUE(w);
  ClickButton(*w, w->now);
  // The click comes back through the X server, so its effect shows only after messages are pumped.
  ASSERT_TRUE(x_.PumpUntil([&] { return !choices_.empty(); }));
  EXPECT_THAT(choices_, ::testing::ElementsAre(std::pair<std::string, int>("r1", 0)));
  EXPECT_TRUE(w->sent);
  EXPECT_FALSE(x_.ui().IsWindowEnabled(w->now.Hwnd));
  // After "now" the window stays live until closeReboot names its notice.
  EXPECT_TRUE(x_.desk().hasLive(WindowKind::kReboot));
  closeReboot(x_.desk(), "r1");
  EXPECT_FALSE(x_.desk().hasLive(WindowKind::kReboot));
}

TEST_F(RebootWindowX11Test, APostponementChosenInTheMenu) {
  auto w = Show({15, 60, 240}, 3);
  ASSERT_TRUE(w);
  // The menu runs its own loop on this thread: another one picks the second item once it shows.
  std::thread user([&] {
    // The bound lets the thread end even if no menu appears.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until &&
           x_.ui().FindWindow("VlsPopupMenu") == platform::Hwnd{}) {
      std::this_thread::sleep_for(5ms);
    }
    // The first press reaches 15 minutes, the second 60.
    x_.Press(kScanDown, true);
    x_.Press(kScanDown, true);
    x_.Press(kScanEnter);
  });
  ClickButton(*w, w->later);
  // The menu's loop runs inside this pump, which dispatches the click on the later button.
  const bool chosen = x_.PumpUntil([&] { return !choices_.empty(); });
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the process.
  user.join();
  ASSERT_TRUE(chosen);
  EXPECT_THAT(choices_, ::testing::ElementsAre(std::pair<std::string, int>("r1", 60)));
  EXPECT_FALSE(x_.desk().hasLive(WindowKind::kReboot));
}

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
