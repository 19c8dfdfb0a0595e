/*
 * Exercises the creation, showing, changing and destruction of windows against an X server. The
 * tests act through ui_ and compare two results: the messages the test class's procedure received,
 * and the properties or state the server holds. Messages sent inside a call can be checked as soon
 * as it returns, while server state is read after Sync or awaited with PumpUntil. ClearMessages
 * separates the step under test from its setup. Setting on_message_ lets a test look into a
 * message or answer it in the procedure's place.
 */
#include <unistd.h>

#include <algorithm>

#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

using WindowLifecycleTest = WindowSystemTest;

// Keeps just the message numbers, so that a whole sequence can be compared in one expectation.
std::vector<std::uint32_t> Kinds(const std::vector<Received>& received) {
  std::vector<std::uint32_t> kinds;
  for (const Received& r : received) kinds.push_back(r.message);
  return kinds;
}

TEST_F(WindowLifecycleTest, CreationSendsItsMessagesInOrderWithTheHandleAlreadyValid) {
  std::string title_in_create;
  std::intptr_t param_in_create = 0;
  Hwnd handle_in_create{};
  // Runs inside CreateWindowEx. It decodes the title on the spot, because the structure behind
  // lParam does not outlive the call.
  on_message_ = [&](Hwnd h, std::uint32_t m, WParam, LParam l) -> std::optional<LResult> {
    if (m == kWmCreate) {
      const auto* cs = reinterpret_cast<const CreateStruct*>(l);
      title_in_create = base::DecodeUTF16(cs->Name);
      param_in_create = cs->CreateParams;
      handle_in_create = h;
      // The record must exist by now, although CreateWindowEx has not yet returned the handle.
      EXPECT_TRUE(ui_->IsWindow(h));
    }
    // No value means that the hook gives no answer of its own.
    return std::nullopt;
  };
  WindowCreation w;
  w.ClassName = kTestClass;
  w.Title = "Aide à distance";
  w.Style = kWsCaption | kWsSysMenu | kWsVisible;
  w.X = 40;
  w.Y = 30;
  w.Width = 300;
  w.Height = 200;
  w.Param = 1234;
  base::Result<Hwnd> hwnd = ui_->CreateWindowEx(w);
  ASSERT_TRUE(hwnd.has_value());

  // Compared before any pumping, so these are the messages sent within CreateWindowEx itself. Size
  // and move come before showing.
  EXPECT_EQ(Kinds(Messages()),
            (std::vector<std::uint32_t>{kWmNcCreate, kWmCreate, kWmSize, kWmMove, kWmShowWindow,
                                        kWmWindowPosChanging, kWmWindowPosChanged}));
  EXPECT_EQ(handle_in_create, *hwnd);
  EXPECT_EQ(title_in_create, "Aide à distance");
  EXPECT_EQ(param_in_create, 1234);
  const Received size = Messages(kWmSize).at(0);
  EXPECT_EQ(LoWord(size.l), 300);
  EXPECT_EQ(HiWord(size.l), 200);
  const Received move = Messages(kWmMove).at(0);
  EXPECT_EQ(LoWord(move.l), 40);
  EXPECT_EQ(HiWord(move.l), 30);
  EXPECT_EQ(ui_->GetWindowText(*hwnd), "Aide à distance");
  // Lengths count UTF-16 units: the accented letter is one unit, though it takes two bytes in the
  // UTF-8 title.
  EXPECT_EQ(ui_->GetWindowTextLength(*hwnd), 15);
  EXPECT_TRUE(ui_->IsWindowVisible(*hwnd));
  // The style bit is set within the call, but the server maps the window later, so this is waited
  // for.
  EXPECT_TRUE(PumpUntil([&] { return Viewable(*hwnd); }));
  // Left and top plus the size: 40 + 300 and 30 + 200 give the right and bottom edges.
  EXPECT_EQ(ui_->GetWindowRect(*hwnd), (WinRect{40, 30, 340, 230}));
  EXPECT_EQ(ui_->GetClientRect(*hwnd), (WinRect{0, 0, 300, 200}));
}

// The two creation messages refuse with different values: 0 for kWmNcCreate, -1 for kWmCreate.
TEST_F(WindowLifecycleTest, AWindowThatRefusesItsCreationIsGone) {
  struct Case {
    std::uint32_t refused;
    LResult answer;
  } cases[] = {{kWmNcCreate, 0}, {kWmCreate, -1}};
  for (const Case& c : cases) {
    Hwnd refused{};
    on_message_ = [&](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
      // The destruction messages that follow a refusal also pass here and must go unanswered.
      if (m != c.refused) return std::nullopt;
      refused = h;
      return c.answer;
    };
    WindowCreation w;
    w.ClassName = kTestClass;
    w.Width = w.Height = 10;
    EXPECT_FALSE(ui_->CreateWindowEx(w).has_value()) << c.refused;
    // Shows that the procedure really was asked, so the handle checked next had belonged to a
    // window.
    EXPECT_TRUE(IsSet(refused));
    EXPECT_FALSE(ui_->IsWindow(refused));
  }
}

TEST_F(WindowLifecycleTest, DestructionGoesToTheParentThenTheChildrenAndEndsWithTheParent) {
  const Hwnd main = Create(kWsCaption, {0, 0, 200, 200});
  const Hwnd first = Create(kWsChild | kWsVisible, {0, 0, 50, 50}, main, 11);
  // A grandchild, so that the order is tested for depth as well as for siblings.
  const Hwnd inner = Create(kWsChild | kWsVisible, {0, 0, 10, 10}, first, 12);
  const Hwnd second = Create(kWsChild | kWsVisible, {60, 0, 110, 50}, main, 13);
  EXPECT_EQ(ui_->GetParent(inner), first);
  EXPECT_EQ(ui_->GetDlgCtrlID(second), 13);
  ClearMessages();

  // An empty error means success, hence the false.
  ASSERT_FALSE(ui_->DestroyWindow(main));
  std::vector<Hwnd> destroyed, nc_destroyed;
  for (const Received& r : Messages()) {
    if (r.message == kWmDestroy) destroyed.push_back(r.hwnd);
    if (r.message == kWmNcDestroy) nc_destroyed.push_back(r.hwnd);
  }
  // Depth first: inner, the child of first, comes before second, its parent's sibling.
  EXPECT_EQ(destroyed, (std::vector<Hwnd>{main, first, inner, second}));
  ASSERT_EQ(nc_destroyed.size(), 4u);
  // Only the last place is fixed here; the order among the descendants is left open.
  EXPECT_EQ(nc_destroyed.back(), main);
  EXPECT_EQ(Kinds(Messages()).back(), kWmNcDestroy);
  for (Hwnd h : {main, first, inner, second}) EXPECT_FALSE(ui_->IsWindow(h));
  // The record is gone, so a second call fails. The quiet success of a nested call holds only
  // while destruction is under way.
  EXPECT_EQ(CodeOf(ui_->DestroyWindow(main)), kErrorInvalidWindowHandle);
}

TEST_F(WindowLifecycleTest, TheCloseBoxPostsWmCloseOnlyToAWindowWithASystemMenu) {
  struct Case {
    std::uint32_t style;
    bool closes;
  } cases[] = {{kWsCaption | kWsSysMenu, true}, {kWsCaption, false}};
  // A post to another window after the request, from the same connection, tells when the
  // request has been seen.
  const Hwnd sentinel = Create(0, {0, 0, 10, 10});
  // The second case expects nothing to happen, which a count of zero shows only once the request
  // has been handled.
  for (const Case& c : cases) {
    const Hwnd hwnd = Create(c.style | kWsVisible, {0, 0, 100, 100});
    ClearMessages();
    // Plays the window manager, which asks for a close with this client message instead of
    // destroying the window.
    SendClientMessage(ui_->XWindowOf(hwnd), Atom("WM_PROTOCOLS"), {Atom("WM_DELETE_WINDOW")});
    SendClientMessage(ui_->XWindowOf(sentinel), Atom("_VLS_POSTED_MESSAGE"), {kWmApp + 9});
    ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmApp + 9).empty(); }));
    EXPECT_EQ(Messages(kWmClose).size(), c.closes ? 1u : 0u) << c.style;
    // DefWindowProc destroys a window on WM_CLOSE.
    EXPECT_EQ(ui_->IsWindow(hwnd), !c.closes);
  }
}

TEST_F(WindowLifecycleTest, TopLevelWindowsTellTheWindowManagerTheirClassTitleProcessAndStyle) {
  const Hwnd hwnd = Create(kWsCaption | kWsMinimizeBox, {0, 0, 100, 100}, {}, 0,
                           kWsExTopmost | kWsExToolWindow, "Redémarrage");
  const xcb_window_t x = ui_->XWindowOf(hwnd);
  Sync();
  // WM_CLASS holds two strings, instance and class, each ended by a zero byte. Both are the class
  // name here.
  EXPECT_EQ(Property(x, XCB_ATOM_WM_CLASS), std::string(kTestClass) + '\0' + kTestClass + '\0');
  EXPECT_EQ(Property(x, Atom("_NET_WM_NAME")), "Redémarrage");
  const std::string pid = Property(x, Atom("_NET_WM_PID"));
  // Stops the test before the next line reads four bytes from a shorter property.
  ASSERT_EQ(pid.size(), 4u);
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(pid.data()),
            static_cast<std::uint32_t>(::getpid()));
  const std::string protocols = Property(x, Atom("WM_PROTOCOLS"));
  ASSERT_EQ(protocols.size(), 4u);
  // The window has no system menu and still announces the close protocol; refusing to close
  // happens when the request arrives.
  EXPECT_EQ(*reinterpret_cast<const xcb_atom_t*>(protocols.data()), Atom("WM_DELETE_WINDOW"));

  auto atoms = [&](xcb_atom_t property) {
    const std::string v = Property(x, property);
    const auto* p = reinterpret_cast<const std::uint32_t*>(v.data());
    // Copies the 32-bit words out, as the string they lie in ends with the lambda.
    return std::vector<std::uint32_t>(p, p + v.size() / 4);
  };
  EXPECT_EQ(atoms(Atom("_NET_WM_WINDOW_TYPE")),
            std::vector<std::uint32_t>{Atom("_NET_WM_WINDOW_TYPE_UTILITY")});
  const std::vector<std::uint32_t> states = atoms(Atom("_NET_WM_STATE"));
  // Searched for rather than compared, since the property may list other states too.
  EXPECT_NE(std::find(states.begin(), states.end(), Atom("_NET_WM_STATE_ABOVE")), states.end());
  // A caption without a system menu: moved and minimized, never closed from its frame.
  const std::vector<std::uint32_t> motif = atoms(Atom("_MOTIF_WM_HINTS"));
  // The words are flags, functions, decorations, input mode and status; indexes 1 and 2 are
  // checked.
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[1], 4u | 8u);        // move, minimize
  EXPECT_EQ(motif[2], 2u | 8u | 32u);  // border, title, minimize button

  ASSERT_TRUE(ui_->SetWindowText(hwnd, "Aide"));
  Sync();
  EXPECT_EQ(Property(x, Atom("_NET_WM_NAME")), "Aide");
}

TEST_F(WindowLifecycleTest, TheFrameAndKindFollowTheStyles) {
  // Each row gives styles and the frame they must produce. The help form's functions are 4 + 32 +
  // 8 = 44 and its decorations 2 + 8 + 16 + 32 = 58; without the system menu, the reboot notice
  // loses the close function (32) and the menu decoration (16). The banner meets the conditions
  // for an override-redirect window, yet its hints are written all the same.
  struct Case {
    const char* name;
    std::uint32_t style, ex_style;
    std::uint32_t functions, decorations;  // _MOTIF_WM_HINTS
    const char* type;
    bool skip_taskbar;
  } cases[] = {
      {"help form", kWsCaption | kWsSysMenu | kWsMinimizeBox, 0, 4 | 32 | 8, 2 | 8 | 16 | 32,
       "_NET_WM_WINDOW_TYPE_NORMAL", false},
      {"reboot notice", kWsCaption, kWsExTopmost, 4, 2 | 8, "_NET_WM_WINDOW_TYPE_NORMAL", false},
      {"banner", kWsPopup, kWsExTopmost | kWsExToolWindow | kWsExNoActivate, 4, 0,
       "_NET_WM_WINDOW_TYPE_UTILITY", true},
      {"consent", kWsPopup | kWsBorder, kWsExNoActivate, 4, 2, "_NET_WM_WINDOW_TYPE_DIALOG", true},
  };
  auto words = [&](xcb_window_t x, const char* property) {
    const std::string v = Property(x, Atom(property));
    const auto* p = reinterpret_cast<const std::uint32_t*>(v.data());
    return std::vector<std::uint32_t>(p, p + v.size() / 4);
  };
  for (const Case& c : cases) {
    // None of these windows is shown: the hints must be there from creation, before a window
    // manager first looks.
    const xcb_window_t x = ui_->XWindowOf(Create(c.style, {0, 0, 50, 50}, {}, 0, c.ex_style));
    Sync();
    const std::vector<std::uint32_t> motif = words(x, "_MOTIF_WM_HINTS");
    ASSERT_EQ(motif.size(), 5u) << c.name;
    EXPECT_EQ(motif[1], c.functions) << c.name;
    EXPECT_EQ(motif[2], c.decorations) << c.name;
    EXPECT_EQ(words(x, "_NET_WM_WINDOW_TYPE"), std::vector<std::uint32_t>{Atom(c.type)}) << c.name;
    const std::vector<std::uint32_t> states = words(x, "_NET_WM_STATE");
    EXPECT_EQ(
        std::find(states.begin(), states.end(), Atom("_NET_WM_STATE_SKIP_TASKBAR")) != states.end(),
        c.skip_taskbar)
        << c.name;
    EXPECT_EQ(std::find(states.begin(), states.end(), Atom("_NET_WM_STATE_ABOVE")) != states.end(),
              (c.ex_style & kWsExTopmost) != 0)
        << c.name;
  }
}

TEST_F(WindowLifecycleTest, SetWindowPosMakesAWindowTopmostAndBack) {
  const Hwnd hwnd = Create(kWsCaption, {0, 0, 50, 50});
  const xcb_window_t x = ui_->XWindowOf(hwnd);
  auto above = [&] {
    Sync();
    const std::string v = Property(x, Atom("_NET_WM_STATE"));
    const xcb_atom_t want = Atom("_NET_WM_STATE_ABOVE");
    // Walks the property one 4-byte atom at a time; an absent or empty property gives false.
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
      if (*reinterpret_cast<const xcb_atom_t*>(v.data() + i) == want) return true;
    }
    return false;
  };
  EXPECT_FALSE(above());
  // With kSwpNoMove and kSwpNoSize the four zeros are ignored, so just the stacking changes.
  ASSERT_TRUE(ui_->SetWindowPos(hwnd, HandleOf<Hwnd>(static_cast<WParam>(kHwndTopmost)), 0, 0, 0, 0,
                                kSwpNoMove | kSwpNoSize | kSwpNoActivate));
  EXPECT_TRUE(above());
  // The extended style has to follow along with the server's property.
  EXPECT_TRUE(ui_->ExStyleOf(hwnd) & kWsExTopmost);
  ASSERT_TRUE(ui_->SetWindowPos(hwnd, HandleOf<Hwnd>(static_cast<WParam>(kHwndNoTopmost)), 0, 0, 0,
                                0, kSwpNoMove | kSwpNoSize | kSwpNoActivate));
  EXPECT_FALSE(above());
}

TEST_F(WindowLifecycleTest, FindWindowFindsANeverShownWindowFromAnotherClient) {
  // Empty and never mapped, so finding it cannot depend on its being on the screen.
  const Hwnd hidden = Create(0, {0, 0, 0, 0});
  EXPECT_EQ(ui_->FindWindow("vlstestwindow"), hidden);  // classes compare without case
  EXPECT_FALSE(IsSet(ui_->FindWindow("NoSuchClass")));

  // Another program's view: a second connection of its own to the same display.
  std::shared_ptr<X11UserInterface> other = NewX11UserInterface({.display_name = xvfb_.Display()});
  const Hwnd found = other->FindWindow(kTestClass);
  ASSERT_TRUE(IsSet(found));
  EXPECT_NE(found, hidden);  // handles are each process's own
  // For a handle from another connection this asks the server instead of the local records.
  EXPECT_TRUE(other->IsWindow(found));
  std::uint32_t pid = 0;
  other->GetWindowThreadProcessId(found, &pid);
  EXPECT_EQ(pid, static_cast<std::uint32_t>(::getpid()));
  // The negative lParam shows that the sign survives the trip between the two connections.
  ASSERT_FALSE(other->PostMessage(found, kWmApp + 4, 5, -3));
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmApp + 4).empty(); }));
  const Received posted = Messages(kWmApp + 4).at(0);
  // The message was posted to the other side's handle and arrives under the receiver's own.
  EXPECT_EQ(posted.hwnd, hidden);
  EXPECT_EQ(posted.w, 5u);
  EXPECT_EQ(posted.l, -3);
  ASSERT_FALSE(ui_->DestroyWindow(hidden));
  Sync();
  // The value in found is unchanged, but the server no longer knows the window behind it.
  EXPECT_FALSE(other->IsWindow(found));
  EXPECT_FALSE(IsSet(other->FindWindow(kTestClass)));
}

TEST_F(WindowLifecycleTest, ShowingMovingAndEnablingSendTheirMessages) {
  const Hwnd hwnd = Create(kWsCaption, {10, 10, 110, 110});
  EXPECT_FALSE(ui_->IsWindowVisible(hwnd));
  ClearMessages();
  // The result is the earlier visibility: false on the first show, true on the second. The second
  // sends no further kWmShowWindow, so the count stays at one.
  EXPECT_FALSE(ui_->ShowWindow(hwnd, kSwShowNormal));
  EXPECT_TRUE(ui_->ShowWindow(hwnd, kSwShow));
  EXPECT_EQ(Messages(kWmShowWindow).size(), 1u);
  EXPECT_TRUE(ui_->IsWindowVisible(hwnd));

  ClearMessages();
  ASSERT_TRUE(ui_->MoveWindow(hwnd, 20, 30, 150, 100, true));
  ASSERT_EQ(Messages(kWmSize).size(), 1u);
  EXPECT_EQ(Messages(kWmSize)[0].l, MakeLParam(150, 100));
  ASSERT_EQ(Messages(kWmMove).size(), 1u);
  EXPECT_EQ(Messages(kWmMove)[0].l, MakeLParam(20, 30));
  ClearMessages();
  // kSwpNoSize makes the zero size ignored. The window keeps 150 by 100, so its rectangle becomes
  // {50, 60, 200, 160}.
  ASSERT_TRUE(ui_->SetWindowPos(hwnd, {}, 50, 60, 0, 0, kSwpNoSize | kSwpNoZOrder));
  EXPECT_TRUE(Messages(kWmSize).empty());  // the size stayed
  EXPECT_EQ(Messages(kWmMove).size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return ui_->GetWindowRect(hwnd) == WinRect{50, 60, 200, 160}; }));

  // Returns whether the window was disabled before the call: false here, true when it is enabled
  // again below. Each change sends one kWmEnable.
  EXPECT_FALSE(ui_->EnableWindow(hwnd, false));
  EXPECT_FALSE(ui_->IsWindowEnabled(hwnd));
  EXPECT_TRUE(ui_->EnableWindow(hwnd, true));
  EXPECT_EQ(Messages(kWmEnable).size(), 2u);

  EXPECT_TRUE(ui_->ShowWindow(hwnd, kSwHide));
  EXPECT_FALSE(ui_->IsWindowVisible(hwnd));
  EXPECT_TRUE(PumpUntil([&] { return !Viewable(hwnd); }));
}

TEST_F(WindowLifecycleTest, ClassesAreRegisteredOnceAndChildrenNeedAValidParent) {
  WindowClass c;
  // The test class in capitals: names are compared without case, so this counts as registered
  // already.
  c.Name = "VLSTESTWINDOW";
  EXPECT_EQ(CodeOf(ui_->RegisterClassEx(c).error()), kErrorClassAlreadyExists);

  WindowCreation w;
  w.ClassName = "Missing";
  EXPECT_EQ(CodeOf(ui_->CreateWindowEx(w).error()), kErrorCannotFindWndClass);
  w.ClassName = kTestClass;
  w.Style = kWsChild;
  // The class is valid this time, so the error comes from the parent lookup, before an X window is
  // made.
  w.Parent = Hwnd{0x999999};
  EXPECT_EQ(CodeOf(ui_->CreateWindowEx(w).error()), kErrorInvalidWindowHandle);
}

}  // namespace
}  // namespace vls::platform
