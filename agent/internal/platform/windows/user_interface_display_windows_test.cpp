// The Win32 user-interface backend with real windows. A headless wine cannot make windows: there
// these cases skip, and CTest runs them again under an X server of their own
// (scripts/windows/wine-run-on-xvfb), where they must pass.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/gdi_windows.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"

namespace vls::platform {
namespace {

// One message as the class procedure got it. A pointer carried in `l` is good only while that
// message is being handled, so a test reads what it points to inside `handle_`, not from the
// record later.
struct Seen {
  Hwnd hwnd;
  std::uint32_t message;
  WParam w;
  LParam l;
};

// A class whose procedure records every message, then lets `handle` answer (or DefWindowProc).
class WindowsOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaving SetUp by either way keeps `registered_` false. Google Test then passes over the test
    // body but still runs TearDown, which has no window or class to undo.
    if (!DisplayAvailableForTests(*ui_)) {
      if (DisplayExpectedForTests()) {
        FAIL() << "no window could be made under this X server";
      }
      GTEST_SKIP() << "no display: run by scripts/windows/wine-run-on-xvfb (CTest's "
                      "platform_windows.OnDisplay)";
    }
    WindowClass c;
    c.Instance = ui_->GetModuleHandle();
    c.Cursor = ui_->LoadCursor(kIdcArrow);
    c.Name = kClass;
    // The message is recorded before `handle_` runs, so messages sent from inside a handler come
    // after the one that caused them. The lambda holds `this`, so the class must be unregistered
    // before the fixture goes.
    c.Proc = [this](Hwnd hwnd, std::uint32_t message, WParam w, LParam l) -> LResult {
      seen_.push_back({hwnd, message, w, l});
      if (handle_) {
        if (std::optional<LResult> answer = handle_(hwnd, message, w, l)) return *answer;
      }
      return ui_->DefWindowProc(hwnd, message, w, l);
    };
    ASSERT_TRUE(ui_->RegisterClassEx(c));
    registered_ = true;
  }
  // Windows go before the class, because Windows refuses to unregister a class that still has
  // windows. `handle_` is still set here, after the locals of the test body have gone: a handler
  // may use what it captured by reference only for messages that destruction does not send.
  void TearDown() override {
    for (Hwnd hwnd : windows_) {
      // A test may have destroyed its window already; calling DestroyWindow on it again would
      // fail.
      if (ui_->IsWindow(hwnd)) (void)ui_->DestroyWindow(hwnd);
    }
    if (registered_) {
      // A base::Error is true when it holds a failure, so EXPECT_FALSE asks for success here. A
      // base::Result goes the other way: true when it holds a value.
      EXPECT_FALSE(ui_->UnregisterClass(kClass, ui_->GetModuleHandle()));
    }
  }

  // The class procedure runs before this returns, so a test that wants the creation messages sets
  // `handle_` first. The default style has neither border nor caption: the client area is the full
  // 160 by 90. A failure is reported here and gives a null handle, which the tests then assert on.
  Hwnd Create(std::string title = "Fenêtre", std::uint32_t style = kWsPopup | kWsVisible,
              std::intptr_t param = 0) {
    WindowCreation w;
    w.ClassName = kClass;
    w.Title = std::move(title);
    w.Style = style;
    w.Width = 160;
    w.Height = 90;
    w.Instance = ui_->GetModuleHandle();
    w.Param = param;
    base::Result<Hwnd> hwnd = ui_->CreateWindowEx(w);
    EXPECT_TRUE(hwnd) << hwnd.error().message();
    if (!hwnd) return Hwnd{};
    windows_.push_back(*hwnd);
    return *hwnd;
  }
  // Children are not added to `windows_`, since destroying the parent destroys them too. The
  // built-in classes have their own procedures: `seen_` gets what they send to the parent, not
  // what they receive.
  Hwnd CreateChild(Hwnd parent, std::string class_name, std::uint32_t style, int id) {
    WindowCreation w;
    w.ClassName = std::move(class_name);
    w.Style = kWsChild | kWsVisible | style;
    w.Width = 80;
    w.Height = 24;
    w.Parent = parent;
    // For a child window, Windows reads the menu argument as the control's id.
    w.MenuOrId = static_cast<std::uintptr_t>(id);
    w.Instance = ui_->GetModuleHandle();
    base::Result<Hwnd> hwnd = ui_->CreateWindowEx(w);
    EXPECT_TRUE(hwnd) << hwnd.error().message();
    return hwnd ? *hwnd : Hwnd{};
  }
  // Dispatches what the queue holds now.
  void Drain() {
    // The null filter takes the messages of all the windows of this thread. A paint message stays
    // pending until its region is validated, so a handler that answers kWmPaint without BeginPaint
    // and EndPaint would keep this loop running for ever.
    Msg msg;
    while (ui_->PeekMessage(msg, Hwnd{}, true)) ui_->DispatchMessage(msg);
  }
  std::vector<std::uint32_t> MessagesOf(Hwnd hwnd) const {
    std::vector<std::uint32_t> messages;
    for (const Seen& s : seen_) {
      if (s.hwnd == hwnd) messages.push_back(s.message);
    }
    return messages;
  }
  // The first place of `m`, or -1 if it did not come. As -1 is less than any index, an "A before
  // B" check also passes when A is missing, so the tests check with a separate EXPECT_GE that A
  // was seen.
  static std::ptrdiff_t IndexOf(const std::vector<std::uint32_t>& messages, std::uint32_t m) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i] == m) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }

  static constexpr const char* kClass = "VlsAgentTestsOnDisplay";
  std::shared_ptr<UserInterface> ui_ = NewWindowsUserInterface();
  std::shared_ptr<Gdi> gdi_ = NewWindowsGdi();
  std::vector<Seen> seen_;
  // Set by a test to answer messages itself. An empty optional passes the message on to
  // DefWindowProc; a value, 0 included, is the final answer.
  std::function<std::optional<LResult>(Hwnd, std::uint32_t, WParam, LParam)> handle_;
  std::vector<Hwnd> windows_;
  bool registered_ = false;
};

TEST_F(WindowsOnDisplay, CreationAndDestructionMessagesReachTheClassProcedure) {
  bool valid_in_nccreate = false;
  std::intptr_t params = 0;
  std::u16string name;
  // The creation record is read and its name copied here, during the message, because the pointer
  // in `l` does not outlive it.
  handle_ = [&](Hwnd hwnd, std::uint32_t message, WParam, LParam l) -> std::optional<LResult> {
    if (message == kWmNcCreate) {
      valid_in_nccreate = ui_->IsWindow(hwnd);
      const auto* create = reinterpret_cast<const CreateStruct*>(l);
      params = create->CreateParams;
      name = create->Name;
    }
    return std::nullopt;
  };
  // 4242 travels through WindowCreation's Param to the CreateParams field that the handler reads.
  const Hwnd hwnd = Create("Fenêtre é😀", kWsPopup | kWsVisible, 4242);
  ASSERT_NE(hwnd, Hwnd{});
  EXPECT_TRUE(valid_in_nccreate);
  EXPECT_EQ(params, 4242);
  EXPECT_EQ(name, u"Fenêtre é😀");
  const std::vector<std::uint32_t> created = MessagesOf(hwnd);
  EXPECT_LT(IndexOf(created, kWmNcCreate), IndexOf(created, kWmCreate));
  EXPECT_GE(IndexOf(created, kWmNcCreate), 0);
  EXPECT_GE(IndexOf(created, kWmShowWindow), 0);  // WS_VISIBLE

  EXPECT_EQ(ui_->GetWindowText(hwnd), "Fenêtre é😀");
  EXPECT_EQ(ui_->GetWindowTextLength(hwnd), 11);  // UTF-16 units: 😀 is two
  EXPECT_TRUE(ui_->IsWindowVisible(hwnd));
  EXPECT_EQ(ui_->GetClientRect(hwnd), (WinRect{0, 0, 160, 90}));

  seen_.clear();
  ASSERT_FALSE(ui_->DestroyWindow(hwnd));
  const std::vector<std::uint32_t> destroyed = MessagesOf(hwnd);
  ASSERT_GE(IndexOf(destroyed, kWmDestroy), 0);
  EXPECT_LT(IndexOf(destroyed, kWmDestroy), IndexOf(destroyed, kWmNcDestroy));
  EXPECT_EQ(destroyed.back(), kWmNcDestroy);
  EXPECT_FALSE(ui_->IsWindow(hwnd));
  // The handle is dead by now, so a second destruction has to come back as an error.
  EXPECT_TRUE(ui_->DestroyWindow(hwnd));
}

TEST_F(WindowsOnDisplay, ATitleReadsBackAsValidUtf8) {
  const Hwnd hwnd = Create();
  ASSERT_NE(hwnd, Hwnd{});
  // An unpaired surrogate, which UTF-8 cannot carry, set through the wide message itself.
  const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  // SetWindowText takes UTF-8, which has no form for a lone surrogate, so the UTF-16 text goes
  // straight to the window in the message.
  ui_->SendMessage(hwnd, kWmSetText, 0, reinterpret_cast<LParam>(broken));
  EXPECT_EQ(ui_->GetWindowTextLength(hwnd), 3);
  // The surrogate comes back as U+FFFD, the three bytes EF BF BD. The literal is in two pieces
  // because a hex escape takes all the hex digits that follow: in one piece, `\xBD` would swallow
  // the `b`.
  EXPECT_EQ(ui_->GetWindowText(hwnd),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(ui_->SetWindowText(hwnd, ""));
  EXPECT_EQ(ui_->GetWindowText(hwnd), "");
}

TEST_F(WindowsOnDisplay, PostedMessagesAreDispatchedInOrder) {
  const Hwnd hwnd = Create();
  ASSERT_NE(hwnd, Hwnd{});
  // Handles what creation left in the queue, so that the count of `seen_` below covers the posted
  // messages alone.
  Drain();
  seen_.clear();
  ASSERT_FALSE(ui_->PostMessage(hwnd, kWmApp + 1, 1, 10));
  ASSERT_FALSE(ui_->PostMessage(hwnd, kWmApp + 2, 2, -20));
  // kWmSetText carries a pointer, which could be gone by the time a posted message is handled. The
  // post is refused and nothing is queued, hence two records at the end and not three.
  const base::Error pointer = ui_->PostMessage(hwnd, kWmSetText, 0, 0);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(CodeOf(pointer).value_or(0), kErrorMessageSyncOnly);

  Msg msg;
  // GetMessage gives 0 for the quit message and -1 for an error, so only a value above 0 means
  // that `msg` was filled with a message to dispatch.
  ASSERT_GT(ui_->GetMessage(msg, hwnd), 0);
  EXPECT_EQ(msg.Hwnd, hwnd);
  EXPECT_EQ(msg.Message, kWmApp + 1);
  ui_->DispatchMessage(msg);
  ASSERT_GT(ui_->GetMessage(msg, hwnd), 0);
  EXPECT_EQ(msg.Message, kWmApp + 2);
  // A negative value checks that the sign of lParam survives the queue.
  EXPECT_EQ(msg.LParam, -20);
  ui_->DispatchMessage(msg);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].message, kWmApp + 1);
  EXPECT_EQ(seen_[0].w, 1u);
  EXPECT_EQ(seen_[1].message, kWmApp + 2);
}

TEST_F(WindowsOnDisplay, SendMessageServesTheWindowsOwnThreadOnly) {
  handle_ = [](Hwnd, std::uint32_t message, WParam w, LParam) -> std::optional<LResult> {
    if (message == kWmApp + 3) return static_cast<LResult>(w * 2);
    return std::nullopt;
  };
  const Hwnd hwnd = Create();
  ASSERT_NE(hwnd, Hwnd{});
  EXPECT_EQ(ui_->SendMessage(hwnd, kWmApp + 3, 21, 0), 42);
  seen_.clear();
  // Starts at -1 so that the 0 of a refused call can be told from a call that left no answer.
  LResult from_other_thread = -1;
  std::thread other([&] { from_other_thread = ui_->SendMessage(hwnd, kWmApp + 3, 21, 0); });
  // This thread waits here without handling messages. A real send from the other thread would wait
  // for this one in turn, and neither would go on; the join returns because SendMessage refuses at
  // once.
  other.join();
  Drain();
  EXPECT_EQ(from_other_thread, 0);
  EXPECT_EQ(IndexOf(MessagesOf(hwnd), kWmApp + 3), -1);
  // Posting is what other threads do.
  std::thread poster([&] { EXPECT_FALSE(ui_->PostMessage(hwnd, kWmApp + 3, 1, 0)); });
  // A post returns without waiting for the window, so joining first is fine; the message is
  // handled by the Drain that follows, on the window's own thread.
  poster.join();
  Drain();
  EXPECT_GE(IndexOf(MessagesOf(hwnd), kWmApp + 3), 0);
}

TEST_F(WindowsOnDisplay, ATimerTicksUntilKilled) {
  const Hwnd hwnd = Create();
  ASSERT_NE(hwnd, Hwnd{});
  base::Result<std::uintptr_t> timer = ui_->SetTimer(hwnd, 7, 1);
  ASSERT_TRUE(timer) << timer.error().message();
  EXPECT_NE(*timer, 0u);  // for a window's timer, any nonzero value; the id is the message's
  Msg msg;
  // Other messages, such as a first paint, may come before the tick, so they are dispatched until
  // a kWmTimer turns up.
  do {
    ASSERT_GT(ui_->GetMessage(msg, hwnd), 0);
    ui_->DispatchMessage(msg);
  } while (msg.Message != kWmTimer);
  EXPECT_EQ(msg.WParam, 7u);
  EXPECT_TRUE(ui_->KillTimer(hwnd, 7));
  // The first call removed the timer, so there is none left to kill.
  EXPECT_FALSE(ui_->KillTimer(hwnd, 7));
}

TEST_F(WindowsOnDisplay, APictureIsPaintedOnTheWindowThroughAMemoryDC) {
  // B, G, R, X: a red pixel, then a blue one.
  const std::array<std::uint8_t, 8> bits = {0x00, 0x00, 0xFF, 0, 0xFF, 0x00, 0x00, 0};
  handle_ = [&](Hwnd hwnd, std::uint32_t message, WParam, LParam) -> std::optional<LResult> {
    // Says that the background is dealt with, so DefWindowProc does not paint over it.
    if (message == kWmEraseBkgnd) return 1;
    if (message != kWmPaint) return std::nullopt;
    PaintStruct ps;
    // BeginPaint also validates the region to paint; without it Windows would go on asking for
    // kWmPaint.
    const Hdc dc = ui_->BeginPaint(hwnd, ps);
    const Hdc memory = gdi_->CreateCompatibleDC(dc);
    // Made to match the window's DC, not `memory`: a new memory DC holds a one-by-one monochrome
    // bitmap, and a bitmap compatible with that would lose the colours.
    const Hbitmap bitmap = gdi_->CreateCompatibleBitmap(dc, 2, 1);
    const Hbitmap previous = gdi_->SelectBitmap(memory, bitmap);
    BitmapInfoHeader info;
    info.Width = 2;
    // A negative height means that the rows run from the top down.
    info.Height = -1;
    gdi_->SetDIBitsToDevice(memory, 0, 0, 2, 1, 0, 0, 0, 1, bits.data(), info, kDibRgbColors);
    // Copies the two pixels to x 5 and 6 on row 6, the places read back below.
    gdi_->BitBlt(dc, 5, 6, 2, 1, memory, 0, 0, kSrcCopy);
    // The first bitmap goes back into the DC before the new one is deleted, because GDI does not
    // delete a bitmap that is still selected.
    gdi_->SelectBitmap(memory, previous);
    gdi_->DeleteBitmap(bitmap);
    gdi_->DeleteDC(memory);
    ui_->EndPaint(hwnd, ps);
    return 0;
  };
  const Hwnd hwnd = Create();
  ASSERT_NE(hwnd, Hwnd{});
  ASSERT_TRUE(ui_->InvalidateRect(hwnd, nullptr, false));
  // Sends kWmPaint straight to the procedure when there is something to paint, so no Drain is
  // needed before the check.
  ui_->UpdateWindow(hwnd);
  ASSERT_GE(IndexOf(MessagesOf(hwnd), kWmPaint), 0);

  const Hdc dc = ui_->GetDC(hwnd);
  ASSERT_NE(dc, Hdc{});
  // A COLORREF keeps red in its lowest byte, while the picture's bytes start with blue: 00 00 FF
  // in `bits` reads back as 0x0000FF, and FF 00 00 as 0xFF0000.
  EXPECT_EQ(PixelForTests(dc, 5, 6), 0x0000FFu);  // COLORREF red
  EXPECT_EQ(PixelForTests(dc, 6, 6), 0xFF0000u);  // COLORREF blue
  EXPECT_EQ(ui_->ReleaseDC(hwnd, dc), 1);
}

TEST_F(WindowsOnDisplay, BuiltInEditKeepsTextInUtf16Units) {
  const Hwnd main = Create();
  ASSERT_NE(main, Hwnd{});
  const Hwnd edit = CreateChild(main, "EDIT", kWsTabStop | kEsAutoHScroll, 0);
  ASSERT_NE(edit, Hwnd{});
  EXPECT_EQ(ui_->GetParent(edit), main);
  EXPECT_TRUE(ui_->SetWindowText(edit, "Ça marche 😀"));
  // Ten units for "Ça marche " with its last space, and two for the emoji.
  EXPECT_EQ(ui_->GetWindowTextLength(edit), 12);
  EXPECT_EQ(ui_->GetWindowText(edit), "Ça marche 😀");
  // EN_CHANGE follows SetWindowText, to the parent, with the edit as lParam.
  bool changed = false;
  for (const Seen& s : seen_) {
    changed = changed || (s.hwnd == main && s.message == kWmCommand && HiWord(s.w) == kEnChange &&
                          s.l == AsLParam(edit));
  }
  EXPECT_TRUE(changed);
}

TEST_F(WindowsOnDisplay, AnOwnerDrawnButtonAsksItsParentToDrawIt) {
  std::vector<DrawItemStruct> draws;
  handle_ = [&](Hwnd, std::uint32_t message, WParam, LParam l) -> std::optional<LResult> {
    if (message != kWmDrawItem) return std::nullopt;
    // Copied, since the record belongs to Windows and lasts only as long as the message.
    draws.push_back(*reinterpret_cast<const DrawItemStruct*>(l));
    return 1;
  };
  const Hwnd main = Create();
  ASSERT_NE(main, Hwnd{});
  const Hwnd button = CreateChild(main, "BUTTON", kWsTabStop | kBsOwnerDraw, 7);
  ASSERT_NE(button, Hwnd{});
  EXPECT_EQ(ui_->GetDlgCtrlID(button), 7);
  ui_->UpdateWindow(button);
  Drain();
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws[0].CtlType, kOdtButton);
  EXPECT_EQ(draws[0].CtlID, 7u);
  EXPECT_EQ(draws[0].HwndItem, button);
  // Only compared with null: the DC was lent for the drawing and must not be used after the
  // message.
  EXPECT_NE(draws[0].Hdc, Hdc{});
  EXPECT_EQ(draws[0].RcItem, (WinRect{0, 0, 80, 24}));
  EXPECT_NE(draws[0].ItemAction & kOdaDrawEntire, 0u);
}

enum class Focus { kButton, kEdit, kMultiLineEdit };

// One key press and the click expected from it. `id_1_enabled` counts only when `with_id_1` is
// true.
struct EnterCase {
  const char* name;
  std::uint32_t key;
  Focus focus;
  bool with_id_1;
  bool id_1_enabled;
  int command;  // the WM_COMMAND id the main window gets, -1 for none
};

TEST_F(WindowsOnDisplay, DialogKeysClickTheFocusedButtonOrSendOkAndCancel) {
  for (const EnterCase& c : {
           EnterCase{"Enter on a button", kVkReturn, Focus::kButton, true, true, 7},
           EnterCase{"Enter in an edit", kVkReturn, Focus::kEdit, true, true, kIdOk},
           EnterCase{"Enter in an edit, id 1 disabled", kVkReturn, Focus::kEdit, true, false, -1},
           EnterCase{"Enter in an edit, no id 1", kVkReturn, Focus::kEdit, false, false, kIdOk},
           EnterCase{"Enter in an edit that wants it", kVkReturn, Focus::kMultiLineEdit, true, true,
                     -1},
           EnterCase{"Escape on a button", kVkEscape, Focus::kButton, true, true, kIdCancel},
       }) {
    // Each case gets a new window, so neither the focus nor a disabled button carries over from
    // the case before.
    const Hwnd main = Create();
    ASSERT_NE(main, Hwnd{});
    const Hwnd edit = CreateChild(main, "EDIT", kWsTabStop | kEsAutoHScroll, 0);
    const Hwnd button = CreateChild(main, "BUTTON", kWsTabStop | kBsOwnerDraw, 7);
    const Hwnd multi_line =
        CreateChild(main, "EDIT", kWsTabStop | kEsMultiline | kEsAutoVScroll | kEsWantReturn, 0);
    Hwnd ok{};
    if (c.with_id_1) {
      ok = CreateChild(main, "BUTTON", kWsTabStop | kBsOwnerDraw, kIdOk);
      ui_->EnableWindow(ok, c.id_1_enabled);
    }
    const Hwnd focus = c.focus == Focus::kButton ? button
                       : c.focus == Focus::kEdit ? edit
                                                 : multi_line;
    ui_->SetFocus(focus);
    ASSERT_EQ(ui_->GetFocus(), focus) << c.name;
    // Creation and focus changes send notices of their own; they are handled and forgotten before
    // the key is tried.
    Drain();
    seen_.clear();

    Msg key;
    key.Hwnd = focus;
    key.Message = kWmKeyDown;
    key.WParam = c.key;
    key.LParam = 1;
    // True means that the key was dealt with, even when no click follows, as with the disabled
    // button or the edit that keeps Enter for itself.
    EXPECT_TRUE(ui_->IsDialogMessage(main, key)) << c.name;
    Drain();
    std::vector<Seen> commands;
    for (const Seen& s : seen_) {
      // The clicks; an edit's notices (EN_CHANGE...) are no answer to the key.
      if (s.hwnd == main && s.message == kWmCommand && HiWord(s.w) == kBnClicked) {
        commands.push_back(s);
      }
    }
    if (c.focus == Focus::kMultiLineEdit) {
      EXPECT_EQ(ui_->GetWindowText(multi_line), "\r\n") << c.name;
    }
    if (c.command < 0) {
      EXPECT_TRUE(commands.empty()) << c.name;
    } else {
      ASSERT_EQ(commands.size(), 1u) << c.name;
      EXPECT_EQ(LoWord(commands[0].w), c.command) << c.name;
      EXPECT_EQ(HiWord(commands[0].w), kBnClicked) << c.name;
      // With no control of id 1 `ok` is null, and no control here has the id kIdCancel: in those
      // cases there is no sender to compare with lParam.
      const Hwnd control = c.command == 7 ? button : c.command == kIdOk ? ok : Hwnd{};
      if (control != Hwnd{}) {
        EXPECT_EQ(commands[0].l, AsLParam(control)) << c.name;
      }
    }
    ASSERT_FALSE(ui_->DestroyWindow(main));
  }
}

TEST_F(WindowsOnDisplay, TabGoesOverTheTabStopsInCreationOrder) {
  const Hwnd main = Create();
  ASSERT_NE(main, Hwnd{});
  const Hwnd edit = CreateChild(main, "EDIT", kWsTabStop | kEsAutoHScroll, 0);
  CreateChild(main, "EDIT", kEsAutoHScroll, 0);  // no tab stop: skipped
  const Hwnd button = CreateChild(main, "BUTTON", kWsTabStop | kBsOwnerDraw, 7);
  ui_->SetFocus(edit);
  // Starting from the edit, the first Tab goes to the button, and the second wraps round to the
  // edit.
  for (const Hwnd expected : {button, edit}) {
    Msg tab;
    tab.Hwnd = ui_->GetFocus();
    tab.Message = kWmKeyDown;
    tab.WParam = kVkTab;
    tab.LParam = 1;
    EXPECT_TRUE(ui_->IsDialogMessage(main, tab));
    Drain();
    EXPECT_EQ(ui_->GetFocus(), expected);
  }
}

TEST_F(WindowsOnDisplay, DialogHandlingLeavesOtherWindowsMessages) {
  const Hwnd main = Create();
  const Hwnd other = Create();
  ASSERT_NE(main, Hwnd{});
  ASSERT_NE(other, Hwnd{});
  Msg msg;
  // `other` is neither `main` nor one of its children, so the answer must be false, which leaves
  // the message for the caller to dispatch.
  msg.Hwnd = other;
  msg.Message = kWmKeyDown;
  msg.WParam = kVkReturn;
  EXPECT_FALSE(ui_->IsDialogMessage(main, msg));
}

TEST_F(WindowsOnDisplay, AHiddenTopLevelWindowIsFoundByItsClass) {
  const Hwnd hwnd = Create("Caché", kWsPopup);
  ASSERT_NE(hwnd, Hwnd{});
  EXPECT_FALSE(ui_->IsWindowVisible(hwnd));
  // FindWindow takes hidden windows too, and the first match wins: this holds as long as no other
  // top-level window uses the class, one reason for TearDown to destroy them all.
  EXPECT_EQ(ui_->FindWindow(kClass), hwnd);
  std::uint32_t process = 0;
  EXPECT_EQ(ui_->GetWindowThreadProcessId(hwnd, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  ASSERT_FALSE(ui_->DestroyWindow(hwnd));
  EXPECT_EQ(ui_->FindWindow(kClass), Hwnd{});
}

}  // namespace
}  // namespace vls::platform
