// The built-in controls on a real X server, as a program uses them: a window of the test's own
// class holding owner-drawn buttons and edits, the whole backend behind it, input through XTest.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "agent/internal/platform/linux/ui/selection_peer_for_tests.hpp"
#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"

namespace vls::platform {
namespace {

using base::testing::Eventually;

constexpr std::uint32_t kButtonStyle = kWsChild | kWsVisible | kWsTabStop | kBsOwnerDraw;
constexpr std::uint32_t kEditStyle = kWsChild | kWsVisible | kWsTabStop | kEsAutoHScroll;
constexpr int kEditId = 10;
// What the main window paints its buttons with (COLORREF), and how the screen shows it.
constexpr std::uint32_t kIdleColour = 0x00CC6633;
constexpr std::uint32_t kIdlePixel = 0x3366CC;
constexpr std::uint32_t kPressedColour = 0x000000CC;
constexpr std::uint32_t kPressedPixel = 0xCC0000;
constexpr std::uint32_t kMenuBackPixel = 0xF2F2F2;  // the popup menu's background

struct DrawnItem {
  Hwnd hwnd;
  std::uint32_t state;
};

// The main window at (100, 100) of 300 x 200: "OK" (id 1) at (20, 20) and "Annuler" (id 2) at
// (120, 20), both 80 x 30, then an edit at (20, 80) of 260 x 24.
class BuiltInControlsX11Test : public WindowSystemTest {
 protected:
  std::shared_ptr<X11UserInterface> NewUserInterface() override {
    X11Backend backend = NewX11Backend(xvfb_.Display(), &clock_);
    gdi_x11_ = backend.gdi;
    return backend.user_interface;
  }

  void SetUp() override {
    WindowSystemTest::SetUp();
    if (HasFatalFailure()) return;
    on_message_ = [this](Hwnd, std::uint32_t m, WParam, LParam l) -> std::optional<LResult> {
      if (m != kWmDrawItem) return std::nullopt;
      const auto* item = reinterpret_cast<const DrawItemStruct*>(l);
      drawn_.push_back({item->HwndItem, item->ItemState});
      const Hbrush brush = gdi_x11_->CreateSolidBrush(
          (item->ItemState & kOdsSelected) ? kPressedColour : kIdleColour);
      gdi_x11_->FillRect(item->Hdc, item->RcItem, brush);
      gdi_x11_->DeleteBrush(brush);
      return 1;
    };
    main_ = Create(kWsCaption | kWsSysMenu | kWsVisible, {100, 100, 400, 300});
    ok_ = Control("BUTTON", "OK", kButtonStyle, {20, 20, 100, 50}, kIdOk);
    cancel_ = Control("BUTTON", "Annuler", kButtonStyle, {120, 20, 200, 50}, kIdCancel);
    edit_ = Control("EDIT", "", kEditStyle, {20, 80, 280, 104}, kEditId);
    ASSERT_TRUE(Serve([&] { return Viewable(edit_) && ui_->GetFocus() == main_; }));
    ClearMessages();
  }

  Hwnd Control(const char* class_name, std::string title, std::uint32_t style, WinRect r,
               std::uintptr_t id) {
    base::Result<Hwnd> hwnd = ui_->CreateWindowEx({.ClassName = class_name,
                                                   .Title = std::move(title),
                                                   .Style = style,
                                                   .X = r.Left,
                                                   .Y = r.Top,
                                                   .Width = r.Width(),
                                                   .Height = r.Height(),
                                                   .Parent = main_,
                                                   .MenuOrId = id});
    EXPECT_TRUE(hwnd.has_value()) << class_name;
    return hwnd.value_or(Hwnd{});
  }

  // Serves the queue as a program's loop does (dialog keys first), recording what it took and
  // tracking the pointer's leaving of a button it moved over, until `done` holds.
  bool Serve(const std::function<bool()>& done) {
    return Eventually([&] {
      Msg m;
      while (ui_->PeekMessage(m, {}, true)) {
        taken_.push_back(m);
        if (m.Message == kWmMouseMove && (m.Hwnd == ok_ || m.Hwnd == cancel_)) {
          TrackMouseEvent leave{.Flags = kTmeLeave, .Hwnd = m.Hwnd};
          ui_->TrackMouseEvent(leave);
        }
        if (!ui_->IsDialogMessage(main_, m)) {
          ui_->TranslateMessage(m);
          ui_->DispatchMessage(m);
        }
      }
      return done();
    });
  }
  bool Taken(Hwnd hwnd, std::uint32_t message) {
    for (const Msg& m : taken_) {
      if (m.Hwnd == hwnd && m.Message == message) return true;
    }
    return false;
  }

  // The WM_COMMAND clicks the main window received, as (id, control).
  std::vector<std::pair<int, Hwnd>> Clicks() {
    std::vector<std::pair<int, Hwnd>> clicks;
    for (const Received& r : Messages(kWmCommand)) {
      if (HiWord(r.w) == kBnClicked) clicks.emplace_back(LoWord(r.w), HandleOfLParam<Hwnd>(r.l));
    }
    return clicks;
  }
  bool Drawn(Hwnd hwnd, std::uint32_t all_of, std::uint32_t none_of) {
    for (const DrawnItem& d : drawn_) {
      if (d.hwnd == hwnd && (d.state & all_of) == all_of && !(d.state & none_of)) return true;
    }
    return false;
  }
  std::uint32_t PixelOf(Hwnd hwnd, int x, int y) {
    const std::vector<std::uint32_t> p = xvfb_.ReadPixels(ui_->XWindowOf(hwnd), x, y, 1, 1);
    return p.empty() ? 0xFFFFFFFF : p[0];
  }

  // Presses and releases keys (held in the order given, released backwards), then serves the
  // queue until the last release has come.
  void Press(std::vector<xcb_keycode_t> keys) {
    size_t ups = 0;
    for (const Msg& m : taken_) ups += m.Message == kWmKeyUp || m.Message == kWmSysKeyUp;
    for (xcb_keycode_t k : keys) Key(k, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) Key(*it, false);
    ASSERT_TRUE(Serve([&] {
      size_t now = 0;
      for (const Msg& m : taken_) now += m.Message == kWmKeyUp || m.Message == kWmSysKeyUp;
      return now >= ups + keys.size();
    }));
  }
  void Click(int x, int y) {
    MovePointer(x, y);
    Button(1, true);
    Button(1, false);
  }

  std::shared_ptr<GdiX11> gdi_x11_;
  Hwnd main_, ok_, cancel_, edit_;
  std::vector<Msg> taken_;
  std::vector<DrawnItem> drawn_;
};

TEST_F(BuiltInControlsX11Test, TheParentSeesTheHoverAndTheButtonTellsItsLeaving) {
  MovePointer(100 + 60, 100 + 35);
  ASSERT_TRUE(Serve([&] { return Taken(ok_, kWmMouseMove); }));
  // The button's default handling asks its parent for the cursor.
  bool asked = false;
  for (const Received& r : Messages(kWmSetCursor)) asked = asked || r.w == AsWParam(ok_);
  EXPECT_TRUE(asked);
  MovePointer(100 + 250, 100 + 180);
  EXPECT_TRUE(Serve([&] { return Taken(ok_, kWmMouseLeave); }));
}

TEST_F(BuiltInControlsX11Test, APressDrawsTheButtonSelectedAndAReleaseInsideClicks) {
  MovePointer(100 + 60, 100 + 35);
  Button(1, true);
  ASSERT_TRUE(Serve([&] { return Drawn(ok_, kOdsSelected, 0); }));
  // Drawn through its own window's DC: the screen shows it.
  EXPECT_TRUE(Serve([&] { return PixelOf(ok_, 10, 10) == kPressedPixel; }));
  EXPECT_TRUE(Clicks().empty());
  Button(1, false);
  ASSERT_TRUE(Serve([&] { return !Clicks().empty(); }));
  EXPECT_EQ(Clicks(), (std::vector<std::pair<int, Hwnd>>{{kIdOk, ok_}}));
  EXPECT_TRUE(Serve([&] { return PixelOf(ok_, 10, 10) == kIdlePixel; }));
  EXPECT_FALSE(IsSet(ui_->GetCapture()));
}

TEST_F(BuiltInControlsX11Test, AFastDoubleClickOnAButtonIsTwoClicks) {
  Click(100 + 60, 100 + 35);
  Click(100 + 60, 100 + 35);
  ASSERT_TRUE(Serve([&] { return Clicks().size() >= 2; }));
  EXPECT_EQ(Clicks(), (std::vector<std::pair<int, Hwnd>>{{kIdOk, ok_}, {kIdOk, ok_}}));
}

TEST_F(BuiltInControlsX11Test, AnEditsTextGoesThroughItsMessagesInUtf16Units) {
  const Hwnd named = Control("EDIT", "Déjà là", kEditStyle, {20, 120, 280, 144}, 11);
  EXPECT_EQ(ui_->GetWindowText(named), "Déjà là");
  EXPECT_EQ(ui_->GetWindowTextLength(named), 7);
  // A character beyond the first plane counts two units; WM_GETTEXT fills whole units, the
  // NUL included, as Windows does, even when that cuts a pair.
  ASSERT_TRUE(ui_->SetWindowText(named, "a\U0001F600b"));
  EXPECT_EQ(ui_->GetWindowTextLength(named), 4);
  EXPECT_EQ(ui_->GetWindowText(named), "a\U0001F600b");
  char16_t buffer[3] = {u'x', u'x', u'x'};
  EXPECT_EQ(ui_->SendMessage(named, kWmGetText, 3, reinterpret_cast<LParam>(buffer)), 2);
  EXPECT_EQ(std::u16string(buffer), u"a\xD83D");
}

TEST_F(BuiltInControlsX11Test, AReleaseOutsideOrALostCaptureClicksNothing) {
  struct Case {
    const char* name;
    std::function<void()> end;  // after the press on "OK", until the release was taken
  } cases[] = {
      {"released outside",
       [&] {
         MovePointer(100 + 250, 100 + 180);
         ASSERT_TRUE(Serve([&] { return Drawn(ok_, 0, kOdsSelected); }));
         Button(1, false);
       }},
      {"capture taken by the window",
       [&] {
         ui_->SetCapture(main_);  // WM_CAPTURECHANGED tells the button it lost the mouse
         EXPECT_TRUE(Drawn(ok_, 0, kOdsSelected));
         Button(1, false);
       }},
  };
  for (const Case& c : cases) {
    MovePointer(100 + 60, 100 + 35);
    Button(1, true);
    ASSERT_TRUE(Serve([&] { return Drawn(ok_, kOdsSelected, 0); })) << c.name;
    drawn_.clear();
    taken_.clear();
    c.end();
    ASSERT_TRUE(Serve([&] { return Taken(ok_, kWmLButtonUp) || Taken(main_, kWmLButtonUp); }))
        << c.name;
    EXPECT_TRUE(Clicks().empty()) << c.name;
    ui_->ReleaseCapture();
  }
}

TEST_F(BuiltInControlsX11Test, TabAndShiftTabGoRoundTheControlsAndShowTheFocusCues) {
  const xcb_keycode_t tab = KeycodeOf(XKB_KEY_Tab);
  const xcb_keycode_t shift = KeycodeOf(XKB_KEY_Shift_L);
  ASSERT_TRUE(tab && shift);
  ui_->SetFocus(ok_);
  // Focused, with no keyboard navigation yet: no focus rectangle.
  EXPECT_TRUE(Drawn(ok_, kOdsFocus | kOdsNoFocusRect, 0));
  struct Step {
    std::vector<xcb_keycode_t> keys;
    Hwnd focus;
  } steps[] = {
      {{tab}, cancel_},      {{tab}, edit_},          {{tab}, ok_},
      {{shift, tab}, edit_}, {{shift, tab}, cancel_},
  };
  for (const Step& s : steps) {
    Press(s.keys);
    EXPECT_EQ(ui_->GetFocus(), s.focus);
  }
  drawn_.clear();
  Press({tab});
  Press({tab});
  EXPECT_EQ(ui_->GetFocus(), ok_);
  EXPECT_TRUE(Drawn(ok_, kOdsFocus, kOdsNoFocusRect));
}

TEST_F(BuiltInControlsX11Test, EnterClicksTheFocusedButtonOrOkAndEscapeCancels) {
  const xcb_keycode_t enter = KeycodeOf(XKB_KEY_Return);
  const xcb_keycode_t escape = KeycodeOf(XKB_KEY_Escape);
  ASSERT_TRUE(enter && escape);
  struct Case {
    const char* name;
    Hwnd focus;
    xcb_keycode_t key;
    std::pair<int, Hwnd> click;
  } cases[] = {
      {"Enter in the edit", edit_, enter, {kIdOk, ok_}},
      {"Enter on Annuler", cancel_, enter, {kIdCancel, cancel_}},
      {"Escape on OK", ok_, escape, {kIdCancel, cancel_}},
      {"Escape in the edit", edit_, escape, {kIdCancel, cancel_}},
  };
  for (const Case& c : cases) {
    ui_->SetFocus(c.focus);
    ClearMessages();
    Press({c.key});
    EXPECT_EQ(Clicks(), (std::vector<std::pair<int, Hwnd>>{c.click})) << c.name;
  }
}

TEST_F(BuiltInControlsX11Test, TypedLettersReachTheEditWithinItsLimitAndItsCase) {
  const xcb_keycode_t a = KeycodeOf(XKB_KEY_a);
  const xcb_keycode_t b = KeycodeOf(XKB_KEY_b);
  const xcb_keycode_t eacute = RemapSpareKeycode(XKB_KEY_eacute);
  ASSERT_TRUE(a && b && eacute);
  const Hwnd upper = Control("EDIT", "", kEditStyle | kEsUppercase, {20, 120, 280, 144}, 11);
  struct Case {
    Hwnd edit;
    int limit;  // 0: none
    std::string text;
    int units;
  } cases[] = {
      {edit_, 0, "aébé", 4},
      {edit_, 3, "aéb", 3},
      {upper, 0, "AÉBÉ", 4},
  };
  for (const Case& c : cases) {
    ui_->SetWindowText(c.edit, "");
    if (c.limit) ui_->SendMessage(c.edit, kEmLimitText, static_cast<WParam>(c.limit), 0);
    ui_->SetFocus(c.edit);
    for (xcb_keycode_t k : {a, eacute, b, eacute}) Press({k});
    EXPECT_EQ(ui_->GetWindowText(c.edit), c.text);
    EXPECT_EQ(ui_->GetWindowTextLength(c.edit), c.units);
    // Another thread of the program reads the text as it is now, not the creation's.
    std::string elsewhere;
    int elsewhere_units = 0;
    std::thread([&] {
      elsewhere = ui_->GetWindowText(c.edit);
      elsewhere_units = ui_->GetWindowTextLength(c.edit);
    }).join();
    EXPECT_EQ(elsewhere, c.text);
    EXPECT_EQ(elsewhere_units, c.units);
  }
  // The text is on the screen: the edit shows more than its background.
  EXPECT_TRUE(Serve([&] {
    const std::vector<std::uint32_t> p = xvfb_.ReadPixels(ui_->XWindowOf(edit_), 0, 0, 100, 24);
    return std::any_of(p.begin(), p.end(), [&](std::uint32_t v) { return v != p[0]; });
  }));
}

TEST_F(BuiltInControlsX11Test, CtrlVPastesWhatAnotherProgramHoldsInTheClipboard) {
  const xcb_keycode_t control = KeycodeOf(XKB_KEY_Control_L);
  const xcb_keycode_t v = KeycodeOf(XKB_KEY_v);
  ASSERT_TRUE(control && v);
  SelectionPeer peer(xvfb_.Connection(), xvfb_.Screen()->root);
  peer.Own("collé ✓", 1 << 16);
  std::atomic<bool> stop = false;
  std::thread owner([&] {
    while (!stop) {
      peer.Serve();
      std::this_thread::yield();
    }
  });
  ui_->SetWindowText(edit_, "> ");
  ui_->SetFocus(edit_);
  ui_->SendMessage(edit_, kEmSetSel, 2, 2);
  Press({control, v});
  stop = true;
  owner.join();
  EXPECT_EQ(ui_->GetWindowText(edit_), "> collé ✓");
}

// The popup menu's window as another client sees it: override-redirect, shown and painted.
struct MenuOnScreen {
  xcb_window_t window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class PopupMenuX11Test : public BuiltInControlsX11Test {
 protected:
  std::optional<MenuOnScreen> FindMenu() {
    xcb_connection_t* c = xvfb_.Connection();
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, xvfb_.Screen()->root), nullptr);
    if (!tree) return std::nullopt;
    std::optional<MenuOnScreen> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
      xcb_get_geometry_reply_t* g =
          xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
      if (a && g && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE) {
        found = MenuOnScreen{children[i], g->x, g->y, g->width, g->height};
      }
      std::free(a);
      std::free(g);
    }
    std::free(tree);
    return found;
  }

  // TrackPopupMenu at (150, 160) while another thread, once the menu is painted, acts.
  int Track(Hmenu menu, const std::function<void(const MenuOnScreen&)>& act) {
    std::thread user([&] {
      std::optional<MenuOnScreen> shown;
      const bool painted = Eventually([&] {
        shown = FindMenu();
        if (!shown) return false;
        const std::vector<std::uint32_t> p = xvfb_.ReadPixels(shown->window, 4, 4, 1, 1);
        return !p.empty() && p[0] == kMenuBackPixel;
      });
      EXPECT_TRUE(painted);
      if (!painted) {
        if (shown) Click(5, 5);  // whatever became of the keys, the menu ends
        return;
      }
      EXPECT_EQ(shown->x, 150);
      EXPECT_EQ(shown->y, 160);
      act(*shown);
    });
    const int chosen = ui_->TrackPopupMenu(menu, kTpmReturnCmd, 150, 160, main_);
    user.join();
    return chosen;
  }
};

TEST_F(PopupMenuX11Test, TheMenuAnswersAClickedItemAClickOutsideAndTheKeys) {
  const Hmenu menu = ui_->CreatePopupMenu().value_or(Hmenu{});
  ASSERT_TRUE(ui_->AppendMenu(menu, kMfString, 101, "Ouvrir"));
  ASSERT_TRUE(ui_->AppendMenu(menu, kMfString, 102, "Quitter"));
  const xcb_keycode_t down = KeycodeOf(XKB_KEY_Down);
  const xcb_keycode_t enter = KeycodeOf(XKB_KEY_Return);
  ASSERT_TRUE(down && enter);
  struct Case {
    const char* name;
    std::function<void(const MenuOnScreen&)> act;
    int chosen;
    bool owner_active;  // after the menu: a click on or off it leaves the owner active
  } cases[] = {
      {"second item clicked",
       [&](const MenuOnScreen& m) { Click(m.x + m.width / 2, m.y + m.height * 3 / 4); }, 102, true},
      {"click outside", [&](const MenuOnScreen&) { Click(20, 20); }, 0, true},
      {"Down and Enter with the focus elsewhere",
       [&](const MenuOnScreen&) {
         // No window of the program has the keyboard: only the menu's grab brings the keys.
         xcb_connection_t* c = xvfb_.Connection();
         xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, xvfb_.Screen()->root, XCB_CURRENT_TIME);
         for (xcb_keycode_t k : {down, enter}) {
           Key(k, true);
           Key(k, false);
         }
       },
       101, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Track(menu, c.act), c.chosen) << c.name;
    EXPECT_FALSE(FindMenu().has_value()) << c.name;
    if (c.owner_active) {
      EXPECT_EQ(ui_->GetForegroundWindow(), main_) << c.name;
    }
  }
  ui_->DestroyMenu(menu);
}

TEST_F(BuiltInControlsX11Test, AYesNoBoxAnswersTheButtonClicked) {
  struct Case {
    const char* label;
    int answer;
  } cases[] = {{"Oui", kIdYes}, {"Non", kIdNo}};
  for (const Case& c : cases) {
    bool shown = false;
    Hwnd front{};  // the foreground window the user last saw
    std::thread user([&] {
      Hwnd button{};
      shown = Eventually([&] {
        const Hwnd box = front = ui_->GetForegroundWindow();
        if (!IsSet(box) || ui_->ClassNameOf(box) == kTestClass) return false;
        for (Hwnd child : ui_->ChildrenOf(box)) {
          if (ui_->GetWindowText(child) == c.label && Viewable(child)) button = child;
        }
        return IsSet(button);
      });
      if (!shown) {
        // WM_QUIT ends the box, so that the test fails here instead of waiting on it forever.
        EXPECT_TRUE(ui_->PostMessage(main_, kWmQuit, 0, 0).ok());
        return;
      }
      const WinRect r = ui_->GetWindowRect(button);
      Click((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    });
    const int answer = ui_->MessageBox(main_, "Redémarrer maintenant ?", "Redémarrage", kMbYesNo);
    user.join();
    ASSERT_TRUE(shown) << c.label << ": the box never held the focus with its button shown; "
                       << (front == main_ ? "its owner did" : "another window or none did");
    EXPECT_EQ(answer, c.answer) << c.label;
    // The owner, disabled while the box was up, is enabled again.
    EXPECT_TRUE(ui_->IsWindowEnabled(main_));
  }
}

}  // namespace
}  // namespace vls::platform
