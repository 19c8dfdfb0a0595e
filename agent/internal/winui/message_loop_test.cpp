/*
 * Runs the loop on a fake kit whose queue is filled beforehand, since the call returns only once
 * GetMessage answers 0 or less. The fake logs its system calls as text, LoopCalls picks out those
 * that matter to the loop, and the tests compare them with the expected order. A window procedure
 * and a pre-filter supplied by the tests show where a message ended up.
 */
#include "agent/internal/winui/message_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;

// The loop's own calls: what it asked of the queue and where each message went.
std::vector<std::string> LoopCalls(FakeKit& f) {
  std::vector<std::string> out;
  for (const std::string& call : f.Calls()) {
    for (const char* name : {"GetMessage", "IsDialogMessage", "TranslateMessage", "DispatchMessage",
                             "TrackMouseEvent", "pre-filter"}) {
      // No name in the list is a prefix of another, so a call is kept at most once; walking the
      // log in the outer loop keeps the calls in the order they were made.
      if (call.starts_with(name)) out.push_back(call);
    }
  }
  return out;
}

// The move (0x0200) passes the button's Filter, is declined by the dialog manager and dispatched;
// the key (0x0100) stops at IsDialogMessage; the timer (0x0113) is dispatched; the quit message
// ends the loop. Five messages are queued but GetMessage runs four times, so the last timer stays
// unread.
TEST(MessageLoopTest, FilterThenDialogKeysThenDispatch) {
  FakeKit f;
  std::vector<std::uint32_t> dispatched;
  ASSERT_TRUE(f.ui.RegisterClassEx(
      {.Proc =
           [&](platform::Hwnd, std::uint32_t message, platform::WParam, platform::LParam) {
             dispatched.push_back(message);
             return platform::LResult{0};
           },
       .Name = "Main"}));
  const platform::Hwnd main = *f.ui.CreateWindowEx({.ClassName = "Main", .Width = 300});
  Button ok{.Hwnd = f.Child(main, 126, 46)};
  Buttons buttons;
  // The registry works on ok itself, as the hover check at the end shows, so ok must live as long
  // as the loop runs.
  buttons.Add(ok);
  // The dialog manager takes the keys.
  f.ui.SetDialogHandler(
      [](platform::Hwnd, const Msg& msg) { return msg.Message == platform::kWmKeyDown; });
  f.ui.QueueMessage({.Hwnd = ok.Hwnd, .Message = platform::kWmMouseMove});
  f.ui.QueueMessage({.Hwnd = main, .Message = platform::kWmKeyDown, .WParam = platform::kVkTab});
  f.ui.QueueMessage({.Hwnd = main, .Message = platform::kWmTimer});
  f.ui.QueueMessage({.Message = platform::kWmQuit});
  f.ui.QueueMessage({.Hwnd = main, .Message = platform::kWmTimer});  // after the end
  f.gdi.Log().ClearCalls();

  EXPECT_EQ(RunMessageLoop(f.kit, {LoopWindow{.Main = main, .OwnButtons = &buttons}}), 0);

  const std::string m = H(main), b = H(ok.Hwnd);
  EXPECT_THAT(
      LoopCalls(f),
      ElementsAre("GetMessage 0", "TrackMouseEvent 24 0x2 " + b + " 0",
                  "IsDialogMessage " + m + " " + b + " 0x0200", "TranslateMessage " + b + " 0x0200",
                  "DispatchMessage " + b + " 0x0200", "GetMessage 0",
                  "IsDialogMessage " + m + " " + m + " 0x0100", "GetMessage 0",
                  "IsDialogMessage " + m + " " + m + " 0x0113", "TranslateMessage " + m + " 0x0113",
                  "DispatchMessage " + m + " 0x0113", "GetMessage 0"));
  // The mouse move was dispatched too, but to the child window, so it does not reach Main's
  // procedure.
  EXPECT_THAT(dispatched, ElementsAre(platform::kWmTimer));
  EXPECT_TRUE(ok.hover);
}

// Message 0x0401 is offered to form's dialog keys, then taken by the pre-filter of chats, so
// banner never sees it. The key 0x0100 is declined by that pre-filter and goes on to the dialog
// keys of chats; banner adds no call because its DialogKeys is off.
TEST(MessageLoopTest, SeveralWindowsInOrderWithAPreFilterAndNoDialogKeys) {
  FakeKit f;
  const platform::Hwnd form = f.Window(100, 100), chats = f.Window(100, 100),
                       banner = f.Window(100, 100);
  f.ui.QueueMessage({.Hwnd = chats, .Message = platform::kWmUser + 1});
  f.ui.QueueMessage({.Hwnd = chats, .Message = platform::kWmKeyDown});
  f.gdi.Log().ClearCalls();
  std::vector<LoopWindow> windows = {
      {.Main = form},
      {.Main = platform::Hwnd{}},  // not open
      {.Main = chats,
       .PreFilter =
           [&](Msg& msg) {
             f.gdi.Log().Record("pre-filter " + H(msg.Hwnd));
             return msg.Message == platform::kWmUser + 1;
           }},
      {.Main = banner, .DialogKeys = false},
  };
  // No quit message is queued: with both messages gone, the fake's third GetMessage answers 0.
  EXPECT_EQ(RunMessageLoop(f.kit, windows), 0);

  const std::string c = H(chats);
  EXPECT_THAT(LoopCalls(f),
              ElementsAre("GetMessage 0", "IsDialogMessage " + H(form) + " " + c + " 0x0401",
                          "pre-filter " + c,  // taken: no dialog keys, no dispatch
                          "GetMessage 0", "IsDialogMessage " + H(form) + " " + c + " 0x0100",
                          "pre-filter " + c, "IsDialogMessage " + c + " " + c + " 0x0100",
                          "TranslateMessage " + c + " 0x0100", "DispatchMessage " + c + " 0x0100",
                          "GetMessage 0"));
}

TEST(MessageLoopTest, TheWindowsAreAskedForEveryMessage) {
  FakeKit f;
  const platform::Hwnd first = f.Window(100, 100), second = f.Window(100, 100);
  f.ui.QueueMessage({.Hwnd = first, .Message = platform::kWmTimer});
  f.ui.QueueMessage({.Hwnd = first, .Message = platform::kWmTimer});
  int asked = 0;
  EXPECT_EQ(RunMessageLoop(f.kit,
                           [&] {
                             ++asked;
                             // The counter is raised first, so the first message gets the window
                             // first and the second one gets second, though both are addressed to
                             // first.
                             return std::vector<LoopWindow>{{.Main = asked == 1 ? first : second}};
                           }),
            0);
  // The loop returns on the final 0 before asking for the windows, so two messages mean two
  // askings.
  EXPECT_EQ(asked, 2);
  EXPECT_THAT(f.CallsOf("IsDialogMessage"),
              ElementsAre("IsDialogMessage " + H(first) + " " + H(first) + " 0x0113",
                          "IsDialogMessage " + H(second) + " " + H(first) + " 0x0113"));
}

TEST(MessageLoopTest, AFailedGetMessageEndsTheLoop) {
  FakeKit f;
  f.ui.QueueMessage({.Message = platform::kWmTimer});
  f.gdi.Log().FailOn("GetMessage");
  // The vector type is spelled out because a bare {} would fit both overloads of RunMessageLoop.
  EXPECT_EQ(RunMessageLoop(f.kit, std::vector<LoopWindow>{}), -1);
  EXPECT_EQ(f.Count("DispatchMessage"), 0);
}

}  // namespace
}  // namespace vls::winui
