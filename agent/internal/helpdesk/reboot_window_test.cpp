/*
 * Drives the reboot window on fake user interface, drawing and clock objects, and judges it by the
 * calls they log, the choices its callback records and its public state. A test shows a notice
 * through showReboot, takes the live window from the Desk and then sends messages straight to
 * wndProc or calls its methods. Counts run over the whole test unless the log is cleared, so the
 * place of each ClearCalls matters. The fakes deliver no destruction message, so a closed window
 * stays in the Desk's variable until a test empties it.
 */
#include "agent/internal/helpdesk/reboot_window.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Comparable as a whole, so that ElementsAre can check the notice's id and the minutes together.
struct Choice {
  std::string id;
  int minutes;
  friend bool operator==(const Choice&, const Choice&) = default;
};

class RebootWindowTest : public ::testing::Test {
 protected:
  // The desk takes the fake clock before a window is shown: deadlines are computed from the same
  // clock, which makes the remaining time exact.
  void SetUp() override { desk_.clock = &clock_; }

  RebootNotice Notice(std::string id, std::vector<int> postpone, int left) {
    return {.ID = std::move(id),
            .Show = true,
            .Technician = "Paul",
            .Deadline = clock_.Now().Add(1h + 2min + 3s),
            .Postpone = std::move(postpone),
            .Left = left};
  }
  void Show(RebootNotice n, int dpi = 96) {
    showReboot(
        desk_, dpi,
        [this](const std::string& id, int minutes) {
          // Recorded before the answer is given, so choices_ counts attempts, including those that
          // refuse_ turns down.
          choices_.push_back({id, minutes});
          return !refuse_;
        },
        std::move(n));
  }
  // The cast is unchecked: it relies on the kReboot variable holding nothing but a RebootWindow.
  // It gives null when no window is live.
  std::shared_ptr<RebootWindow> Live() {
    return std::static_pointer_cast<RebootWindow>(desk_.live(WindowKind::kReboot));
  }
  bool Visible(platform::Hwnd h) { return f_.ui.IsWindowVisible(h); }
  bool Enabled(platform::Hwnd h) { return f_.ui.IsWindowEnabled(h); }

  winui::FakeKit f_;
  platform::FakeEnvironment env_;
  Desk desk_{f_.kit, env_};
  base::FakeClock clock_{base::Time::Unix(1'800'000'000)};
  std::vector<Choice> choices_;
  bool refuse_ = false;
};

TEST_F(RebootWindowTest, TheWindowsStylesButtonsAndTimer) {
  // The place checked below follows from this screen: (1920 - 705) / 2 = 607.5 and (1080 - 513) /
  // 2 = 283.5, both cut to whole pixels.
  f_.ui.SetScreen(1920, 1080);
  Show(Notice("r1", {15, 60, 240}, 3), 144);
  auto w = Live();
  ASSERT_TRUE(w);
  const std::vector<std::string> created = f_.CallsOf("CreateWindowEx");
  // The window first, then its two buttons, later before now.
  ASSERT_EQ(created.size(), 3u);
  // 470 × 342 at 1.5 (705 × 513), centred, topmost, no system menu.
  EXPECT_EQ(created[0],
            "CreateWindowEx 0x10008 \"VelistoReboot\" \"ORVANE — Redémarrage du PC\" 0x2C00000 "
            "607 283 705 513 0 0");
  EXPECT_THAT(created[1], HasSubstr("\"BUTTON\" \"\" 0x5003000B"));  // later, a group
  EXPECT_THAT(created[2], HasSubstr("\"BUTTON\" \"\" 0x5001000B"));
  EXPECT_THAT(f_.CallsOf("SetTimer"), ElementsAre("SetTimer " + winui::H(w->hwnd) + " 1 1000"));
  EXPECT_TRUE(Visible(w->later.Hwnd));
  // The focus starts on the later button as long as a postponement is possible.
  EXPECT_EQ(f_.ui.GetFocus(), w->later.Hwnd);
  EXPECT_EQ(w->remaining(), 1h + 2min + 3s);
  // Exactly at the deadline the remainder is zero, the value at which the paint stops counting.
  clock_.Advance(1h + 2min + 3s);
  EXPECT_EQ(w->remaining(), 0s);
}

TEST_F(RebootWindowTest, WithoutPostponementTheFocusIsOnRestartNow) {
  // Two separate reasons for no postponement: the notice offers no delay, or it offers one but
  // none is left to use.
  for (auto [postpone, left] : {std::pair{std::vector<int>{}, 2}, {std::vector<int>{15}, 0}}) {
    Show(Notice("r1", postpone, left));
    auto w = Live();
    ASSERT_TRUE(w);
    EXPECT_FALSE(Visible(w->later.Hwnd));
    EXPECT_EQ(f_.ui.GetFocus(), w->now.Hwnd);
    // A hidden button sends no click, so the command is sent by hand: the procedure itself must
    // refuse to open the menu.
    w->wndProc(w->hwnd, platform::kWmCommand, kRebootLaterId, 0);
    EXPECT_EQ(f_.Count("CreatePopupMenu"), 0);
    closeReboot(desk_, "");
    // Left in place, the closed window would be refreshed by the next round's notice instead of a
    // new one being built.
    desk_.live(WindowKind::kReboot) = nullptr;  // the fakes send no WM_NCDESTROY
  }
}

TEST_F(RebootWindowTest, TheMenusItemsAndADismissedMenu) {
  Show(Notice("r1", {15, 60, 240, 90}, 3));
  auto w = Live();
  ASSERT_TRUE(w);
  f_.gdi.Log().ClearCalls();
  w->wndProc(w->hwnd, platform::kWmCommand, kRebootLaterId, 0);
  const std::vector<std::string> items = f_.CallsOf("AppendMenu");
  // Four items although left is 3: that count decides whether the user may postpone, and does not
  // shorten the menu.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_THAT(items[0], HasSubstr(" 0x0 415 \"Dans 15 minutes\""));
  EXPECT_THAT(items[1], HasSubstr(" 0x0 460 \"Dans 1 heure\""));
  EXPECT_THAT(items[2], HasSubstr(" 0x0 640 \"Dans 4 heures\""));
  // 490 - 400 = 90 minutes, which also covers the label with hours and minutes.
  EXPECT_THAT(items[3], HasSubstr(" 0x0 490 \"Dans 1 h 30\""));
  const platform::WinRect later = f_.ui.GetWindowRect(w->later.Hwnd);
  const std::vector<std::string> track = f_.CallsOf("TrackPopupMenu");
  ASSERT_EQ(track.size(), 1u);
  EXPECT_THAT(track[0],
              HasSubstr(fmt::format(" 0x120 {} {} {}", later.Left, later.Top, winui::H(w->hwnd))));
  // The menu is released even when nothing was picked.
  EXPECT_EQ(f_.Count("DestroyMenu"), 1);
  // The fake menu is dismissed: nothing chosen, nothing changed.
  EXPECT_TRUE(choices_.empty());
  EXPECT_FALSE(w->sent);
  EXPECT_EQ(f_.Count("DestroyWindow"), 0);
  // A menu that cannot be made does nothing.
  f_.gdi.Log().FailOn("CreatePopupMenu", platform::kErrorNotEnoughMemory);
  w->laterMenu();
  // Still the one call from the first menu, as the log was not cleared in between.
  EXPECT_EQ(f_.Count("TrackPopupMenu"), 1);
}

TEST_F(RebootWindowTest, APostponementClosesTheWindowOnlyOnceQueued) {
  Show(Notice("r1", {15, 60}, 3));
  auto w = Live();
  ASSERT_TRUE(w);
  // The callback now answers as it would with a full queue.
  refuse_ = true;
  w->choose(15);
  EXPECT_THAT(choices_, ElementsAre(Choice{"r1", 15}));
  EXPECT_EQ(f_.Count("DestroyWindow"), 0);  // the restart has not moved: the window stays
  EXPECT_FALSE(w->sent);
  // The button stays usable, so the user can try again.
  EXPECT_TRUE(Enabled(w->later.Hwnd));
  refuse_ = false;
  w->choose(60);
  EXPECT_THAT(choices_, ElementsAre(Choice{"r1", 15}, Choice{"r1", 60}));
  // One destruction in all, from the accepted attempt.
  EXPECT_THAT(f_.CallsOf("DestroyWindow"), ElementsAre("DestroyWindow " + winui::H(w->hwnd)));
}

TEST_F(RebootWindowTest, RestartNowAndANewNotice) {
  Show(Notice("r1", {15}, 1));
  auto w = Live();
  ASSERT_TRUE(w);
  w->wndProc(w->hwnd, platform::kWmCommand, kRebootNowId, 0);
  EXPECT_THAT(choices_, ElementsAre(Choice{"r1", 0}));
  // Unlike a postponement, "now" leaves the window up, with its new label and both buttons
  // disabled.
  EXPECT_TRUE(w->sent);
  EXPECT_EQ(w->now.Text, "Redémarrage…");
  EXPECT_FALSE(Enabled(w->now.Hwnd));
  EXPECT_FALSE(Enabled(w->later.Hwnd));
  // Once sent, neither button nor a late menu choice does anything.
  w->wndProc(w->hwnd, platform::kWmCommand, kRebootNowId, 0);
  w->wndProc(w->hwnd, platform::kWmCommand, kRebootLaterId, 0);
  // Disabled buttons send no commands of their own; these two were sent directly to check that the
  // procedure looks at the choice made.
  EXPECT_EQ(choices_.size(), 1u);
  EXPECT_EQ(f_.Count("CreatePopupMenu"), 0);
  // Alt+F4 does not close it.
  EXPECT_EQ(w->wndProc(w->hwnd, platform::kWmClose, 0, 0), 0);
  // The default handling of WM_CLOSE destroys the window, so the message must be answered without
  // reaching it.
  EXPECT_EQ(f_.Count("DestroyWindow"), 0);
  // Another notice, while restarting: the same window with both buttons back.
  Show(Notice("r2", {30}, 2));
  EXPECT_EQ(Live(), w);
  EXPECT_EQ(w->n.ID, "r2");
  EXPECT_FALSE(w->sent);
  EXPECT_TRUE(Enabled(w->now.Hwnd));
  EXPECT_TRUE(Enabled(w->later.Hwnd));
  EXPECT_EQ(w->now.Text, "Redémarrer maintenant");
  // The three creations are those of the first notice: the second one reused the window and its
  // buttons.
  EXPECT_EQ(f_.Count("CreateWindowEx"), 3);
}

TEST_F(RebootWindowTest, ClosingByIdAndTheTimer) {
  Show(Notice("r1", {15}, 1));
  auto w = Live();
  ASSERT_TRUE(w);
  // An id other than the shown notice's leaves the window alone.
  closeReboot(desk_, "r2");
  EXPECT_EQ(f_.Count("DestroyWindow"), 0);
  f_.gdi.Log().ClearCalls();
  // Each second repaints the countdown card grown by 2 units (and one pixel, by the kit).
  EXPECT_EQ(w->wndProc(w->hwnd, platform::kWmTimer, kCountdownTimer, 0), 0);
  // The card spans (20, 196) to (450, 262); 2 units more give (18, 194, 452, 264), and the last
  // pixel gives the rectangle below. The background is not erased.
  EXPECT_THAT(f_.CallsOf("InvalidateRect"),
              ElementsAre("InvalidateRect " + winui::H(w->hwnd) + " (17,193,453,265) erase=0"));
  closeReboot(desk_, "r1");
  EXPECT_EQ(f_.Count("DestroyWindow"), 1);
}

TEST_F(RebootWindowTest, AWindowThatCannotBeMadeShowsNothing) {
  f_.gdi.Log().FailOn("CreateWindowEx", platform::kErrorNotEnoughMemory);
  Show(Notice("r1", {15}, 1));
  // The variable stays empty after the failure, so a later notice starts from a new window.
  EXPECT_FALSE(desk_.live(WindowKind::kReboot));
  // The failure is silent for the user, and no choice is sent in their name.
  EXPECT_EQ(f_.Count("MessageBox"), 0);
  EXPECT_TRUE(choices_.empty());
}

}  // namespace
}  // namespace vls::helpdesk
