/*
 * Checks the path of a message through the loop with fake windows and a scripted queue. Each fake
 * window logs what its pre-filter sees, and a dialog handler logs which window was offered which
 * message. Comparing the two logs shows the visiting order and where a taken message stops.
 */
#include "agent/internal/helpdesk/desk_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;
using ::testing::ElementsAre;

// A live window whose pre-filter takes the messages of one number.
class FilteringWindow final : public DeskWindow {
 public:
  explicit FilteringWindow(std::uint32_t takes) : takes_(takes) {}
  platform::LResult wndProc(Hwnd, std::uint32_t, platform::WParam, platform::LParam) override {
    return 0;
  }
  bool preFilter(platform::Msg& msg) override {
    // Logged before the answer, so a message the window takes is in its log too.
    filtered.push_back(msg.Message);
    return msg.Message == takes_;
  }
  std::vector<std::uint32_t> filtered;

 private:
  std::uint32_t takes_;
};

TEST(DeskLoopTest, EachMessageVisitsTheLiveWindowsInTheTraysOrder) {
  winui::FakeKit f;
  platform::FakeEnvironment env;
  Desk desk(f.kit, env);
  const std::uint32_t kTakenByChats = platform::kWmApp + 7;
  // Neither queued message has the number 0, so this window and the next one let both pass.
  auto form = std::make_shared<FilteringWindow>(0);
  auto reboot = std::make_shared<FilteringWindow>(0);
  auto chats = std::make_shared<FilteringWindow>(kTakenByChats);
  form->hwnd = f.Window(10, 10);
  reboot->hwnd = f.Window(10, 10);
  chats->hwnd = f.Window(10, 10);
  desk.live(WindowKind::kHelpForm) = form;
  desk.live(WindowKind::kReboot) = reboot;
  desk.live(WindowKind::kChats) = chats;
  // A closed kind is skipped.
  desk.live(WindowKind::kAssistance) = std::make_shared<FilteringWindow>(0);

  std::vector<std::pair<Hwnd, std::uint32_t>> dialog;
  // Answering false means the dialog step never takes a message, so the next window in the order
  // is always tried.
  f.ui.SetDialogHandler([&](Hwnd main, const platform::Msg& msg) {
    dialog.push_back({main, msg.Message});
    return false;
  });
  // Addressed to the form, yet offered to all three live windows: the target does not limit the
  // visit.
  f.ui.QueueMessage({.Hwnd = form->hwnd, .Message = platform::kWmUser});
  f.ui.QueueMessage({.Hwnd = chats->hwnd, .Message = kTakenByChats});
  EXPECT_EQ(runDeskLoop(desk, {WindowKind::kHelpForm, WindowKind::kReboot, WindowKind::kChats,
                               WindowKind::kAssistance}),
            0);
  // The first message reaches three dialog steps. The second reaches two, because the pre-filter
  // of chats takes it before that window's own dialog step. The kind whose handle is 0 appears in
  // neither group.
  EXPECT_THAT(dialog, ElementsAre(std::pair{form->hwnd, platform::kWmUser},
                                  std::pair{reboot->hwnd, platform::kWmUser},
                                  std::pair{chats->hwnd, platform::kWmUser},
                                  std::pair{form->hwnd, kTakenByChats},
                                  std::pair{reboot->hwnd, kTakenByChats}));
  EXPECT_THAT(chats->filtered, ElementsAre(platform::kWmUser, kTakenByChats));
  // Only the message nobody took was dispatched.
  EXPECT_EQ(f.Count("DispatchMessage"), 1);
  EXPECT_EQ(kTrayLoopOrder, (std::vector<WindowKind>{WindowKind::kHelpForm, WindowKind::kReboot,
                                                     WindowKind::kChats}));
}

}  // namespace
}  // namespace vls::helpdesk
