#include <xkbcommon/xkbcommon.h>

#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"

namespace vls::platform {
namespace {

class InputTest : public WindowSystemTest {
 protected:
  // A top-level window at (100, 100) of 200 x 150, active, with a child at (20, 30) of 50 x 40.
  void SetUp() override {
    WindowSystemTest::SetUp();
    main_ = Create(kWsCaption | kWsSysMenu | kWsVisible, {100, 100, 300, 250});
    child_ = Create(kWsChild | kWsVisible, {20, 30, 70, 70}, main_, 5);
    ASSERT_TRUE(PumpUntil([&] {
      return Viewable(child_) && !Messages(kWmActivate).empty() && ui_->GetFocus() == main_;
    }));
    ClearMessages();
  }

  // Presses and releases the key, then serves the queue until its release has come.
  void Type(xcb_keycode_t code) {
    const size_t ups = Messages(kWmKeyUp).size() + Messages(kWmSysKeyUp).size();
    Key(code, true);
    Key(code, false);
    ASSERT_TRUE(
        PumpUntil([&] { return Messages(kWmKeyUp).size() + Messages(kWmSysKeyUp).size() > ups; }));
  }

  std::u16string Chars(std::uint32_t message = kWmChar) {
    std::u16string chars;
    for (const Received& r : Messages(message)) chars += static_cast<char16_t>(r.w);
    return chars;
  }

  Hwnd main_;
  Hwnd child_;
  std::vector<std::uint32_t> clicks_;  // of the window asking for double clicks
};

TEST_F(InputTest, AMoveSendsSetCursorThenTheMoveInClientCoordinates) {
  MovePointer(100 + 25, 100 + 35);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseMove).empty(); }));
  // (A late Expose may paint in between: only the mouse's messages count here.)
  std::vector<Received> got;
  for (const Received& r : Messages()) {
    if (r.message == kWmSetCursor || r.message == kWmMouseMove) got.push_back(r);
  }
  ASSERT_GE(got.size(), 3u);
  // The child is asked, its default handling asks the parent, then the move comes.
  EXPECT_EQ(got[0].hwnd, child_);
  EXPECT_EQ(got[0].message, kWmSetCursor);
  EXPECT_EQ(got[0].w, AsWParam(child_));
  EXPECT_EQ(got[0].l, MakeLParam(kHtClient, kWmMouseMove));
  EXPECT_EQ(got[1].hwnd, main_);
  EXPECT_EQ(got[1].message, kWmSetCursor);
  EXPECT_EQ(got[1].w, AsWParam(child_));
  EXPECT_EQ(got[2].hwnd, child_);
  EXPECT_EQ(got[2].message, kWmMouseMove);
  EXPECT_EQ(XOfLParam(got[2].l), 5);
  EXPECT_EQ(YOfLParam(got[2].l), 5);

  ClearMessages();
  MovePointer(100 + 150, 100 + 100);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseMove).empty(); }));
  const Received move = Messages(kWmMouseMove).at(0);
  EXPECT_EQ(move.hwnd, main_);
  EXPECT_EQ(move.l, MakeLParam(150, 100));
  EXPECT_EQ(ui_->GetCursorPos(), (WinPoint{250, 200}));
  EXPECT_EQ(ui_->ScreenToClient(child_, {125, 135}), (WinPoint{5, 5}));
  EXPECT_EQ(ui_->ClientToScreen(child_, {5, 5}), (WinPoint{125, 135}));
}

TEST_F(InputTest, LeaveTrackingGivesOneMouseLeave) {
  MovePointer(100 + 25, 100 + 35);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseMove).empty(); }));
  TrackMouseEvent track;
  track.Flags = kTmeLeave;
  track.Hwnd = child_;
  ASSERT_TRUE(ui_->TrackMouseEvent(track));
  Pump();
  EXPECT_TRUE(Messages(kWmMouseLeave).empty());

  MovePointer(100 + 150, 100 + 100);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseLeave).empty(); }));
  MovePointer(100 + 160, 100 + 110);
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmMouseMove).size() >= 3; }));
  ASSERT_EQ(Messages(kWmMouseLeave).size(), 1u);
  EXPECT_EQ(Messages(kWmMouseLeave)[0].hwnd, child_);

  // Outside already: at once.
  ClearMessages();
  ASSERT_TRUE(ui_->TrackMouseEvent(track));
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseLeave).empty(); }));

  // Entering a child leaves its parent.
  ClearMessages();
  track.Hwnd = main_;
  ASSERT_TRUE(ui_->TrackMouseEvent(track));
  MovePointer(100 + 25, 100 + 35);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMouseLeave).empty(); }));
  EXPECT_EQ(Messages(kWmMouseLeave)[0].hwnd, main_);
}

TEST_F(InputTest, ButtonsCaptureAndTheWheel) {
  MovePointer(100 + 25, 100 + 35);
  Button(1, true);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmLButtonDown).empty(); }));
  const Received down = Messages(kWmLButtonDown)[0];
  EXPECT_EQ(down.hwnd, child_);
  EXPECT_EQ(down.w, kMkLButton);
  EXPECT_EQ(down.l, MakeLParam(5, 5));
  EXPECT_LT(ui_->GetKeyState(0x01), 0);  // VK_LBUTTON held

  EXPECT_FALSE(IsSet(ui_->SetCapture(child_)));
  EXPECT_EQ(ui_->GetCapture(), child_);
  ClearMessages();
  MovePointer(100 + 150, 100 + 100);
  Button(1, false);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmLButtonUp).empty(); }));
  // Captured: everything in the child's coordinates, and no cursor asked.
  EXPECT_TRUE(Messages(kWmSetCursor).empty());
  const Received move = Messages(kWmMouseMove).at(0);
  EXPECT_EQ(move.hwnd, child_);
  EXPECT_EQ(XOfLParam(move.l), 130);
  EXPECT_EQ(YOfLParam(move.l), 70);
  EXPECT_EQ(Messages(kWmLButtonUp)[0].hwnd, child_);
  EXPECT_EQ(Messages(kWmLButtonUp)[0].w, 0u);
  EXPECT_TRUE(ui_->ReleaseCapture());
  ASSERT_EQ(Messages(kWmCaptureChanged).size(), 1u);
  EXPECT_EQ(Messages(kWmCaptureChanged)[0].hwnd, child_);
  EXPECT_FALSE(IsSet(ui_->GetCapture()));

  // The wheel goes to the focus (the main window here), in screen coordinates.
  ClearMessages();
  Button(4, true);
  Button(4, false);
  Button(5, true);
  Button(5, false);
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmMouseWheel).size() == 2; }));
  EXPECT_EQ(Messages(kWmMouseWheel)[0].hwnd, main_);
  EXPECT_EQ(WheelDeltaOf(Messages(kWmMouseWheel)[0].w), 120);
  EXPECT_EQ(WheelDeltaOf(Messages(kWmMouseWheel)[1].w), -120);
  EXPECT_EQ(Messages(kWmMouseWheel)[0].l, MakeLParam(250, 200));
}

// A click the thread is slow to handle takes the mouse only from that click on: the press that
// came after it on another window keeps its moves and its release, as on Windows, where
// capture applies to the input that follows. Neither taking the mouse late nor giving it back
// late may end the later press's hold on the pointer, even when both presses came in the same
// millisecond.
TEST_F(InputTest, ACaptureTakenLateLeavesALaterPressItsMoves) {
  on_message_ = [this](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (h == child_ && m == kWmLButtonDown) (void)ui_->SetCapture(child_);
    if (h == child_ && m == kWmLButtonUp) (void)ui_->ReleaseCapture();
    return std::nullopt;
  };
  // A click on the child, then a press on the main window held, all seen by the server before
  // the thread handles the first.
  MovePointer(100 + 25, 100 + 35);
  Button(1, true);
  Button(1, false);
  MovePointer(100 + 150, 100 + 100);
  Button(1, true);
  std::free(xcb_get_input_focus_reply(xvfb_.Connection(), xcb_get_input_focus(xvfb_.Connection()),
                                      nullptr));
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmLButtonDown).size() == 2; }));
  EXPECT_EQ(Messages(kWmLButtonDown)[0].hwnd, child_);
  EXPECT_EQ(Messages(kWmLButtonDown)[1].hwnd, main_);
  EXPECT_FALSE(IsSet(ui_->GetCapture()));
  ClearMessages();

  // Held, the press on the main window has its moves even outside it.
  MovePointer(100 + 250, 100 + 200);
  Button(1, false);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmLButtonUp).empty(); }));
  const Received move = Messages(kWmMouseMove).at(0);
  EXPECT_EQ(move.hwnd, main_);
  EXPECT_EQ(XOfLParam(move.l), 250);
  EXPECT_EQ(YOfLParam(move.l), 200);
  EXPECT_EQ(Messages(kWmLButtonUp)[0].hwnd, main_);
  on_message_ = nullptr;
}

TEST_F(InputTest, ADoubleClickReachesOnlyAClassThatAsksForIt) {
  constexpr std::uint32_t kCsDblClks = 0x8;
  WindowClass c;
  c.Name = "DoubleClicks";
  c.Style = kCsDblClks;
  c.Proc = [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
    if (m == kWmLButtonDown || m == kWmLButtonDblClk || m == kWmLButtonUp) clicks_.push_back(m);
    return ui_->DefWindowProc(h, m, w, l);
  };
  ASSERT_TRUE(ui_->RegisterClassEx(c).has_value());
  WindowCreation w;
  w.ClassName = "DoubleClicks";
  w.Style = kWsChild | kWsVisible;
  w.X = 100;
  w.Y = 0;
  w.Width = w.Height = 40;
  w.Parent = main_;
  base::Result<Hwnd> target = ui_->CreateWindowEx(w);
  ASSERT_TRUE(target.has_value());
  ASSERT_TRUE(PumpUntil([&] { return Viewable(*target); }));

  // Two clicks sent at once reach the server well within the double-click time.
  MovePointer(100 + 25, 100 + 35);  // the child of the plain class
  for (int i = 0; i < 2; ++i) {
    Button(1, true);
    Button(1, false);
  }
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmLButtonUp).size() == 2; }));
  EXPECT_EQ(Messages(kWmLButtonDown).size(), 2u);
  EXPECT_TRUE(Messages(kWmLButtonDblClk).empty());

  MovePointer(100 + 120, 100 + 20);  // the child asking for double clicks
  for (int i = 0; i < 3; ++i) {
    Button(1, true);
    Button(1, false);
  }
  // Down, double click, then a third click starts again.
  ASSERT_TRUE(PumpUntil([&] { return clicks_.size() == 6; }));
  EXPECT_EQ(clicks_, (std::vector<std::uint32_t>{kWmLButtonDown, kWmLButtonUp, kWmLButtonDblClk,
                                                 kWmLButtonUp, kWmLButtonDown, kWmLButtonUp}));
}

TEST_F(InputTest, KeysGiveWindowsVirtualKeysAndTheirCharacters) {
  struct Case {
    xkb_keysym_t sym;
    std::uint32_t virtual_key;
    std::u16string chars;
  } cases[] = {
      {XKB_KEY_a, 'A', u"a"},
      {XKB_KEY_5, '5', u"5"},
      {XKB_KEY_Return, kVkReturn, u"\r"},
      {XKB_KEY_Tab, kVkTab, u"\t"},
      {XKB_KEY_Escape, kVkEscape, u"\x1b"},
      {XKB_KEY_BackSpace, kVkBack, u"\b"},
      {XKB_KEY_space, kVkSpace, u" "},
      {XKB_KEY_Left, kVkLeft, u""},
      {XKB_KEY_Delete, kVkDelete, u""},
      {XKB_KEY_F4, kVkF4, u""},
  };
  for (const Case& c : cases) {
    ClearMessages();
    const xcb_keycode_t code = KeycodeOf(c.sym);
    ASSERT_NE(code, 0) << c.sym;
    Type(code);
    ASSERT_EQ(Messages(kWmKeyDown).size(), 1u) << c.sym;
    EXPECT_EQ(Messages(kWmKeyDown)[0].hwnd, main_);
    EXPECT_EQ(Messages(kWmKeyDown)[0].w, c.virtual_key) << c.sym;
    EXPECT_EQ(Messages(kWmKeyUp)[0].w, c.virtual_key) << c.sym;
    EXPECT_EQ((static_cast<std::uint32_t>(Messages(kWmKeyDown)[0].l) >> 16) & 0xFF, code - 8u);
    EXPECT_TRUE(static_cast<std::uint32_t>(Messages(kWmKeyUp)[0].l) & 0x80000000u);
    EXPECT_EQ(Chars(), c.chars) << c.sym;
  }
}

TEST_F(InputTest, ModifiersShiftTheCharactersAndAltMakesSystemKeys) {
  const xcb_keycode_t shift = KeycodeOf(XKB_KEY_Shift_L);
  const xcb_keycode_t alt = KeycodeOf(XKB_KEY_Alt_L);
  const xcb_keycode_t a = KeycodeOf(XKB_KEY_a);
  ASSERT_TRUE(shift && alt && a);

  Key(shift, true);
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmKeyDown).empty(); }));
  EXPECT_EQ(Messages(kWmKeyDown)[0].w, kVkShift);
  EXPECT_LT(ui_->GetKeyState(kVkShift), 0);
  Type(a);
  Key(shift, false);
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmKeyUp).size() == 2; }));
  EXPECT_EQ(ui_->GetKeyState(kVkShift), 0);
  EXPECT_EQ(Chars(), u"A");

  ClearMessages();
  Key(alt, true);
  Type(a);
  Key(alt, false);
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmSysKeyUp).size() == 2; }));
  ASSERT_EQ(Messages(kWmSysKeyDown).size(), 2u);
  EXPECT_EQ(Messages(kWmSysKeyDown)[0].w, kVkMenu);
  EXPECT_EQ(Messages(kWmSysKeyDown)[1].w, static_cast<WParam>('A'));
  EXPECT_TRUE(static_cast<std::uint32_t>(Messages(kWmSysKeyDown)[1].l) & (1u << 29));
  EXPECT_TRUE(Messages(kWmKeyDown).empty());
  EXPECT_EQ(Chars(kWmSysChar), u"a");

  // Alt+F4 closes a window with a system menu.
  const xcb_keycode_t f4 = KeycodeOf(XKB_KEY_F4);
  Key(alt, true);
  Key(f4, true);
  Key(f4, false);
  Key(alt, false);
  ASSERT_TRUE(PumpUntil([&] { return !ui_->IsWindow(main_); }));
  EXPECT_EQ(Messages(kWmClose).size(), 1u);
}

TEST_F(InputTest, KeysGoToTheFocusAndARemappedKeyTypesItsAccentedLetter) {
  ASSERT_EQ(ui_->SetFocus(child_), main_);
  const xcb_keycode_t a = KeycodeOf(XKB_KEY_a);
  Type(a);
  EXPECT_EQ(Messages(kWmKeyDown).at(0).hwnd, child_);
  EXPECT_EQ(Messages(kWmChar).at(0).hwnd, child_);

  // A spare keycode is given é, as a user's layout would; the backend follows the new map.
  const xcb_keycode_t spare = RemapSpareKeycode(XKB_KEY_eacute);
  ASSERT_NE(spare, 0);

  ClearMessages();
  Type(spare);
  EXPECT_EQ(Chars(), u"\u00e9");
  EXPECT_EQ(Messages(kWmChar).at(0).hwnd, child_);
}

TEST_F(InputTest, FocusMovesWithItsMessagesAndActivationFollowsTheServer) {
  EXPECT_EQ(ui_->GetForegroundWindow(), main_);
  EXPECT_EQ(ui_->SetFocus(child_), main_);
  ASSERT_EQ(Messages(kWmKillFocus).size(), 1u);
  EXPECT_EQ(Messages(kWmKillFocus)[0].hwnd, main_);
  EXPECT_EQ(Messages(kWmKillFocus)[0].w, AsWParam(child_));
  ASSERT_EQ(Messages(kWmSetFocus).size(), 1u);
  EXPECT_EQ(Messages(kWmSetFocus)[0].hwnd, child_);
  EXPECT_EQ(Messages(kWmSetFocus)[0].w, AsWParam(main_));
  EXPECT_EQ(ui_->GetFocus(), child_);

  // Disabling the focus takes it away.
  ui_->EnableWindow(child_, false);
  EXPECT_FALSE(IsSet(ui_->GetFocus()));

  // Another window shown takes the activation.
  ClearMessages();
  const Hwnd second = Create(kWsCaption | kWsVisible, {400, 100, 500, 200});
  ASSERT_TRUE(PumpUntil([&] { return Messages(kWmActivate).size() >= 2; }));
  EXPECT_EQ(Messages(kWmActivate)[0].hwnd, main_);
  EXPECT_EQ(LoWord(Messages(kWmActivate)[0].w), kWaInactive);
  EXPECT_EQ(Messages(kWmActivate)[1].hwnd, second);
  EXPECT_EQ(LoWord(Messages(kWmActivate)[1].w), kWaActive);
  EXPECT_EQ(ui_->GetForegroundWindow(), second);
  EXPECT_EQ(ui_->GetFocus(), second);
}

TEST_F(InputTest, DeactivationTakesTheFocusAndAClickActivatesAsAClick) {
  EXPECT_EQ(ui_->SetFocus(child_), main_);
  ClearMessages();
  const Hwnd second = Create(kWsCaption | kWsVisible, {400, 100, 500, 200});
  ASSERT_TRUE(PumpUntil([&] { return ui_->GetFocus() == second; }));
  // Told it is inactive, then its focus is lost to another window (none of this thread's).
  std::vector<std::pair<Hwnd, std::uint32_t>> seen;
  for (const Received& r : Messages()) {
    if (r.message == kWmActivate || r.message == kWmKillFocus) seen.emplace_back(r.hwnd, r.message);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(main_, std::uint32_t{kWmActivate}));
  EXPECT_EQ(seen[1], std::make_pair(child_, std::uint32_t{kWmKillFocus}));
  EXPECT_EQ(Messages(kWmKillFocus).at(0).w, 0u);
  EXPECT_EQ(LoWord(Messages(kWmActivate).at(0).w), kWaInactive);
  EXPECT_EQ(LoWord(Messages(kWmActivate).back().w), kWaActive);  // the window shown

  // A click on the inactive window activates it as a click; the program's call, not.
  struct Case {
    const char* name;
    Hwnd activated;
    std::function<void()> activate;
    std::uint16_t state;
  } cases[] = {
      {"clicked", main_,
       [&] {
         MovePointer(100 + 150, 100 + 100);
         Button(1, true);
         Button(1, false);
       },
       kWaClickActive},
      {"SetForegroundWindow", second, [&] { ui_->SetForegroundWindow(second); }, kWaActive},
  };
  for (const Case& c : cases) {
    ClearMessages();
    c.activate();
    const auto activated = [&] {
      for (const Received& r : Messages(kWmActivate)) {
        if (r.hwnd == c.activated && LoWord(r.w) != kWaInactive) return true;
      }
      return false;
    };
    ASSERT_TRUE(PumpUntil(activated)) << c.name;
    EXPECT_EQ(LoWord(Messages(kWmActivate).back().w), c.state) << c.name;
    EXPECT_EQ(ui_->GetFocus(), c.activated) << c.name;
  }
}

TEST_F(InputTest, AMoveByAnotherClientOrTheWindowManagerSendsItsMessages) {
  xcb_connection_t* c = xvfb_.Connection();
  const xcb_window_t xid = ui_->XWindowOf(main_);
  struct Case {
    const char* name;
    std::int16_t x, y;
    bool synthetic;  // a window manager's word on where its frame put the window
  } cases[] = {{"moved by another client", 150, 120, false},
               {"told by a window manager", 210, 130, true}};
  for (const Case& k : cases) {
    ClearMessages();
    if (k.synthetic) {
      xcb_configure_notify_event_t e = {};
      e.response_type = XCB_CONFIGURE_NOTIFY;
      e.event = e.window = xid;
      e.x = k.x;
      e.y = k.y;
      e.width = 200;
      e.height = 150;
      xcb_send_event(c, 0, xid, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
    } else {
      const std::uint32_t at[] = {static_cast<std::uint32_t>(k.x), static_cast<std::uint32_t>(k.y)};
      xcb_configure_window(c, xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    }
    xcb_flush(c);
    ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmMove).empty(); })) << k.name;
    ASSERT_EQ(Messages(kWmWindowPosChanged).size(), 1u) << k.name;
    EXPECT_EQ(Messages(kWmMove).size(), 1u) << k.name;
    EXPECT_EQ(Messages(kWmMove)[0].l, MakeLParam(k.x, k.y)) << k.name;
    EXPECT_TRUE(Messages(kWmSize).empty()) << k.name;  // the size stayed
  }

  // The program's own moves come back from the server too: once it moved on, the notice of
  // an earlier place does not move the window back.
  ClearMessages();
  ASSERT_TRUE(ui_->MoveWindow(main_, 20, 30, 200, 150, false));
  ASSERT_TRUE(ui_->MoveWindow(main_, 40, 50, 200, 150, false));
  CatchUp(main_);
  ASSERT_EQ(Messages(kWmMove).size(), 2u);
  EXPECT_EQ(Messages(kWmMove)[1].l, MakeLParam(40, 50));
  EXPECT_EQ(ui_->GetWindowRect(main_), (WinRect{40, 50, 240, 200}));
}

}  // namespace
}  // namespace vls::platform
