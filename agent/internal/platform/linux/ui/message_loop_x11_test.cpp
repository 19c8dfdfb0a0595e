/*
 * Drives the message queues through the public calls and checks the order, the waking and the
 * refusals. Timers run on a fake clock that the tests advance by hand, so a WM_TIMER becomes due
 * only when a test moves the time. What comes through the X server arrives at its own pace, so
 * those tests poll with Eventually. A window belongs to the thread that creates it, which is why
 * some tests use a second thread.
 */
#include <atomic>
#include <thread>

#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

using MessageLoopTest = WindowSystemTest;
using base::testing::Eventually;

// Everything is queued before anything is taken, with the timer first and the posts last, so
// arrival order alone could not give the expected result.
TEST_F(MessageLoopTest, PostedThenQuitThenInputThenPaintThenTimer) {
  const Hwnd hwnd = Create(kWsCaption | kWsVisible, {0, 0, 200, 200});
  ASSERT_TRUE(PumpUntil([&] { return Viewable(hwnd); }));
  Pump();
  ASSERT_TRUE(ui_->SetTimer(hwnd, 3, 100).has_value());
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(ui_->InvalidateRect(hwnd, nullptr, false));
  MovePointer(50, 60);
  // Peeking without removal waits for the pointer event to arrive and leaves it queued for the
  // loop below.
  Msg first;
  ASSERT_TRUE(Eventually(
      [&] { return ui_->PeekMessage(first, {}, false) && first.Message == kWmMouseMove; }));
  ASSERT_FALSE(ui_->PostMessage(hwnd, kWmApp + 1, 0, 0));
  ui_->PostQuitMessage(4);
  // Posted after the quit request, yet expected before WM_QUIT.
  ASSERT_FALSE(ui_->PostMessage(hwnd, kWmApp + 2, 0, 0));

  std::vector<std::uint32_t> order;
  Msg m;
  // The cap of six ends the loop even if a paint that was not validated kept coming back.
  while (order.size() < 6 && ui_->PeekMessage(m, {}, true)) {
    order.push_back(m.Message);
    if (m.Message == kWmQuit) {
      EXPECT_EQ(m.WParam, 4u);
    }
    // Each carries its time and where the cursor was, whatever queued it.
    EXPECT_EQ(m.Time, 100u) << m.Message;
    EXPECT_EQ(m.PtX, 50) << m.Message;
    EXPECT_EQ(m.PtY, 60) << m.Message;
    ui_->DispatchMessage(m);  // validates the paint
  }
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kWmApp + 1, kWmApp + 2, kWmQuit, kWmMouseMove,
                                               kWmPaint, kWmTimer}));
  EXPECT_FALSE(ui_->PeekMessage(m, {}, false));
}

TEST_F(MessageLoopTest, ATimerOnTheFakeClockWakesABlockedGetMessage) {
  Hwnd hwnd{};
  std::atomic<bool> armed = false;
  std::atomic<bool> done = false;
  Msg got;
  int result = -2;
  std::thread loop([&] {
    // Created inside the thread, since the timer's messages go to the queue of the window's own
    // thread.
    hwnd = Create(0, {0, 0, 10, 10});
    ASSERT_TRUE(ui_->SetTimer(hwnd, 7, 1000).has_value());
    // Set again: the same timer, with its new period.
    ASSERT_TRUE(ui_->SetTimer(hwnd, 7, 45000).has_value());
    // Set after both SetTimer calls, so the clock does not move before the 45000 ms period is in
    // place.
    armed = true;
    result = ui_->GetMessage(got, {});
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return armed.load(); }));
  // The two steps add up to 44000 ms: well past the replaced period of 1000 ms, just short of
  // 45000. A surviving first timer would already have ended GetMessage.
  clock_.Advance(std::chrono::milliseconds(1000));
  clock_.Advance(std::chrono::milliseconds(43000));
  EXPECT_FALSE(done);
  // Several periods at once still make one WM_TIMER.
  clock_.Advance(std::chrono::seconds(100));
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  if (!done) (void)ui_->PostMessage(hwnd, kWmApp, 0, 0);  // lets a failing test end
  loop.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(got.Message, kWmTimer);
  EXPECT_EQ(got.WParam, 7u);
}

TEST_F(MessageLoopTest, KilledTimersAndTimersOfADestroyedWindowFireNoMore) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  ASSERT_TRUE(ui_->SetTimer(hwnd, 1, 100).has_value());
  ASSERT_TRUE(ui_->SetTimer(hwnd, 2, 100).has_value());
  EXPECT_TRUE(ui_->KillTimer(hwnd, 1));
  EXPECT_FALSE(ui_->KillTimer(hwnd, 1));
  clock_.Advance(std::chrono::milliseconds(100));
  Msg m;
  ASSERT_TRUE(ui_->PeekMessage(m, {}, true));
  EXPECT_EQ(m.WParam, 2u);
  // One period gives one message: the killed timer adds none, and taking the other's message ended
  // its pending state.
  EXPECT_FALSE(ui_->PeekMessage(m, {}, true));
  ASSERT_FALSE(ui_->DestroyWindow(hwnd));
  // Destroying the window has to take its timer off the clock, not merely ignore it when it fires.
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(ui_->PeekMessage(m, {}, true));
}

TEST_F(MessageLoopTest, APostFromAnotherThreadWakesTheOwnersLoop) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  // The post may land before or after GetMessage starts to wait; both orders must deliver it.
  std::thread other([&] { EXPECT_FALSE(ui_->PostMessage(hwnd, kWmApp + 20, 8, 9)); });
  Msg m;
  EXPECT_EQ(ui_->GetMessage(m, {}), 1);
  other.join();
  EXPECT_EQ(m.Hwnd, hwnd);
  EXPECT_EQ(m.Message, kWmApp + 20);
  EXPECT_EQ(m.WParam, 8u);
  EXPECT_EQ(m.LParam, 9);
  ui_->PostQuitMessage(0);
  EXPECT_EQ(ui_->GetMessage(m, {}), 0);
}

TEST_F(MessageLoopTest, SendMessageServesOnlyTheWindowsOwnThread) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  on_message_ = [](Hwnd, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == kWmApp) return 42;
    return std::nullopt;
  };
  EXPECT_EQ(ui_->SendMessage(hwnd, kWmApp, 0, 0), 42);
  // Starts at -1 so that the 0 expected below can only come from the call.
  LResult from_other = -1;
  std::thread([&] { from_other = ui_->SendMessage(hwnd, kWmApp, 0, 0); }).join();
  EXPECT_EQ(from_other, 0);
  // One recorded message shows that the other thread's send did not reach the procedure.
  EXPECT_EQ(Messages(kWmApp).size(), 1u);
}

TEST_F(MessageLoopTest, PointerCarryingMessagesCannotBePosted) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  for (std::uint32_t message : {kWmSetText, kWmGetText, kWmNcCreate, kWmCreate, kWmDrawItem,
                                kWmWindowPosChanging, kWmWindowPosChanged, kWmCopyData}) {
    EXPECT_EQ(CodeOf(ui_->PostMessage(hwnd, message, 0, 0)), kErrorMessageSyncOnly) << message;
  }
  // This message may be posted, so the error comes from the unknown handle alone.
  EXPECT_EQ(CodeOf(ui_->PostMessage(Hwnd{0x123456}, kWmApp, 0, 0)), kErrorInvalidWindowHandle);
}

TEST_F(MessageLoopTest, AnotherClientsPostsCarryIntegersOnly) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  const xcb_atom_t posted = Atom("_VLS_POSTED_MESSAGE");
  const xcb_window_t x = ui_->XWindowOf(hwnd);
  // 0xBFFF is the highest number accepted and 0xC000 the first refused above it. Of the system
  // messages listed, those below WM_USER, only WM_NULL arrives.
  struct Case {
    std::uint32_t message;
    bool arrives;
  } cases[] = {{kWmNull, true},   {kWmUser, true},     {kWmApp + 4, true}, {0xBFFF, true},
               {0xC000, false},   {kWmSetText, false}, {kWmClose, false},  {kWmCopyData, false},
               {kWmTimer, false}, {kWmQuit, false}};
  for (const Case& c : cases) {
    // wParam and lParam travel as two 32-bit halves each.
    SendClientMessage(x, posted, {c.message, 0x89ABCDEF, 0x1, 0xFFFFFFFE, 0xFFFFFFFF});
  }
  // A marker sent last: once it arrives the earlier messages have been accepted or dropped, so a
  // missing one can be told from a late one.
  SendClientMessage(x, posted, {kWmApp + 99});
  std::vector<Msg> got;
  ASSERT_TRUE(Eventually([&] {
    Msg m;
    while (ui_->PeekMessage(m, {}, true)) got.push_back(m);
    return !got.empty() && got.back().Message == kWmApp + 99;
  }));
  std::vector<std::uint32_t> arrived, want;
  for (const Msg& m : got) {
    if (m.Message == kWmApp + 99) continue;
    arrived.push_back(m.Message);
    // The low half comes first: 0x1 above 0x89ABCDEF gives 0x189ABCDEF, and 0xFFFFFFFF above
    // 0xFFFFFFFE is -2 as a signed 64-bit value.
    EXPECT_EQ(m.WParam, 0x189ABCDEFu);
    EXPECT_EQ(m.LParam, -2);
  }
  for (const Case& c : cases) {
    if (c.arrives) want.push_back(c.message);
  }
  EXPECT_EQ(arrived, want);
}

TEST_F(MessageLoopTest, TranslateMessageIgnoresMessagesThatAreNotKeyPresses) {
  const Hwnd hwnd = Create(0, {0, 0, 10, 10});
  EXPECT_FALSE(ui_->TranslateMessage(Msg{hwnd, kWmKeyDown, 'A', 0}));  // not from the keyboard
  EXPECT_FALSE(ui_->TranslateMessage(Msg{hwnd, kWmApp, 0, 0}));
  // A refused translation must not leave a character message behind either.
  Msg m;
  EXPECT_FALSE(ui_->PeekMessage(m, {}, false));
}

}  // namespace
}  // namespace vls::platform
