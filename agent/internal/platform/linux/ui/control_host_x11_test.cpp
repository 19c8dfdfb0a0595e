/*
 * Exercises the window system on the fixture's X display through the calls that built-in controls
 * depend on: the window tree, focus cues, private timers, dialog and menu forwarding, and the
 * application icon. A test usually creates windows, pumps the loop, then checks the messages the
 * fixture recorded or a property of the X window. Time moves when a test advances the clock, and a
 * timer's callback runs at the next pump. ForwardedControls stands in for the real controls, so
 * forwarding can be checked by its recorded calls and its distinctive return values.
 */
#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"

namespace vls::platform {
namespace {

using ControlHostTest = WindowSystemTest;

TEST_F(ControlHostTest, TheTreeAsWindowsKeepsIt) {
  const Hwnd main = Create(kWsCaption | kWsSysMenu, {0, 0, 100, 100}, {}, 0, kWsExControlParent);
  const Hwnd first = Create(kWsChild | kWsTabStop | kBsOwnerDraw, {0, 0, 10, 10}, main, 1);
  const Hwnd inner = Create(kWsChild, {0, 0, 5, 5}, first, 2);
  const Hwnd second = Create(kWsChild | kWsGroup, {20, 0, 30, 10}, main, 3);
  EXPECT_EQ(ui_->StyleOf(first), kWsChild | kWsTabStop | kBsOwnerDraw);
  // The window was created without kWsVisible and never shown, so the visible bit must be absent.
  EXPECT_EQ(ui_->StyleOf(main), kWsCaption | kWsSysMenu);  // not shown
  EXPECT_EQ(ui_->ExStyleOf(main), kWsExControlParent);
  EXPECT_EQ(ui_->ClassNameOf(second), kTestClass);
  EXPECT_EQ(ui_->ChildrenOf(main), (std::vector<Hwnd>{first, second}));
  EXPECT_EQ(ui_->ChildrenOf(first), std::vector<Hwnd>{inner});
  EXPECT_EQ(ui_->TopLevelOf(inner), main);
  EXPECT_EQ(ui_->TopLevelOf(main), main);
  // A handle that names no window gives the null handle, not the handle passed in.
  EXPECT_FALSE(IsSet(ui_->TopLevelOf(Hwnd{0x777777})));
}

TEST_F(ControlHostTest, FocusCuesShowOnceForGoodAndRepaintTheControls) {
  const Hwnd main = Create(kWsCaption | kWsVisible, {0, 0, 100, 100});
  const Hwnd button = Create(kWsChild | kWsVisible, {0, 0, 10, 10}, main, 1);
  ASSERT_TRUE(PumpUntil([&] { return Viewable(button); }));
  // Drains the first paints, so that the paint counted below can come from the cues alone.
  Pump();
  EXPECT_TRUE(ui_->FocusCuesHidden(main));
  EXPECT_TRUE(ui_->FocusCuesHidden(button));  // its window's
  ClearMessages();
  ui_->ShowFocusCues(button);
  EXPECT_FALSE(ui_->FocusCuesHidden(main));
  Pump();
  // One paint, the button's: showing the cues invalidates the descendants of the top-level window,
  // not that window itself.
  ASSERT_EQ(Messages(kWmPaint).size(), 1u);
  EXPECT_EQ(Messages(kWmPaint)[0].hwnd, button);
  ClearMessages();
  // The flag is already cleared, so this call returns before invalidating anything.
  ui_->ShowFocusCues(main);
  Pump();
  EXPECT_TRUE(Messages(kWmPaint).empty());
}

TEST_F(ControlHostTest, AControlsTimerRunsFromTheLoopUnseenByTheProgram) {
  const Hwnd main = Create(kWsCaption, {0, 0, 100, 100});
  const Hwnd edit = Create(kWsChild, {0, 0, 10, 10}, main, 1);
  int fired = 0;
  const std::uint64_t id = ui_->StartControlTimer(edit, 500, [&] { ++fired; });
  ASSERT_NE(id, 0u);
  // 499 ms is one short of the period; the next 1 ms reaches 500 and the callback runs once.
  clock_.Advance(std::chrono::milliseconds(499));
  Pump();
  EXPECT_EQ(fired, 0);
  clock_.Advance(std::chrono::milliseconds(1));
  Pump();
  EXPECT_EQ(fired, 1);
  clock_.Advance(std::chrono::milliseconds(500));
  Pump();
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(Messages(kWmTimer).empty());
  ui_->StopControlTimer(id);
  clock_.Advance(std::chrono::seconds(5));
  Pump();
  EXPECT_EQ(fired, 2);

  // The id is dropped on purpose of the check: destroying the parent also destroys the edit, which
  // must end this timer without StopControlTimer.
  ui_->StartControlTimer(edit, 500, [&] { ++fired; });
  ASSERT_FALSE(ui_->DestroyWindow(main));
  clock_.Advance(std::chrono::seconds(5));
  Pump();
  EXPECT_EQ(fired, 2);
  // The clock itself must hold no timer; an unchanged count alone would also be seen if the
  // callback were merely skipped.
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(ControlHostTest, WithoutBuiltInControlsIsDialogMessageDispatchesTheTreesMessages) {
  const Hwnd main = Create(kWsCaption, {0, 0, 100, 100});
  const Hwnd child = Create(kWsChild, {0, 0, 10, 10}, main, 1);
  const Hwnd other = Create(kWsCaption, {0, 0, 100, 100});
  Msg m{child, kWmApp + 3, 0, 0};
  EXPECT_TRUE(ui_->IsDialogMessage(main, m));
  Msg elsewhere{other, kWmApp + 3, 0, 0};
  EXPECT_FALSE(ui_->IsDialogMessage(main, elsewhere));
  // A single record shows both halves: the child's message was dispatched by the call, and the
  // other window's was left to the caller.
  ASSERT_EQ(Messages(kWmApp + 3).size(), 1u);
  EXPECT_EQ(Messages(kWmApp + 3)[0].hwnd, child);
  // Nor menus, nor boxes on a display.
  EXPECT_FALSE(ui_->CreatePopupMenu().has_value());
  EXPECT_FALSE(ui_->AppendMenu(Hmenu{1}, kMfString, 1, "Ouvrir"));
  EXPECT_EQ(ui_->TrackPopupMenu(Hmenu{1}, kTpmReturnCmd, 0, 0, main), 0);
  EXPECT_EQ(ui_->MessageBox(main, "Texte", "Titre", kMbOk), 0);
}

// Built-in controls that only record what the window system forwards to them.
class ForwardedControls final : public BuiltInControls {
 public:
  ForwardedControls(UserInterface& ui, std::vector<std::string>& calls) : ui_(ui), calls_(calls) {}
  base::Error RegisterClasses() override {
    calls_.push_back("RegisterClasses");
    WindowClass button;
    button.Name = "BUTTON";
    // The procedure captures this object, so the object must outlive every window of the class.
    button.Proc = [this](Hwnd h, std::uint32_t m, WParam w, LParam l) {
      return ui_.DefWindowProc(h, m, w, l);
    };
    return ui_.RegisterClassEx(button).has_value() ? base::Error{} : base::New("BUTTON");
  }
  bool IsDialogMessage(Hwnd, Msg&) override {
    calls_.push_back("IsDialogMessage");
    return true;
  }
  std::optional<std::string> OwnText(Hwnd) override { return std::nullopt; }
  // An arbitrary handle that AppendMenu recognises, which shows that the handle given to the
  // program comes back unchanged.
  base::Result<Hmenu> CreatePopupMenu() override { return Hmenu{5}; }
  bool AppendMenu(Hmenu menu, std::uint32_t, std::uintptr_t, std::string_view text) override {
    calls_.push_back("AppendMenu " + std::string(text));
    return menu == Hmenu{5};
  }
  bool SetMenuDefaultItem(Hmenu, std::uint32_t) override { return true; }
  int TrackPopupMenu(Hmenu, std::uint32_t, std::int32_t, std::int32_t, Hwnd) override { return 9; }
  bool DestroyMenu(Hmenu) override { return true; }
  int MessageBox(Hwnd, std::string_view text, std::string_view, std::uint32_t) override {
    calls_.push_back("MessageBox " + std::string(text));
    return kIdYes;
  }

 private:
  UserInterface& ui_;
  std::vector<std::string>& calls_;
};

TEST_F(ControlHostTest, TheBuiltInControlsRegisterAtTheStartAndTakeTheirCalls) {
  // Declared before the interface, so destroyed after it: the controls keep a reference to this
  // list.
  std::vector<std::string> calls;
  ControlHost* host_given = nullptr;
  std::shared_ptr<X11UserInterface> ui =
      NewX11UserInterface({.display_name = xvfb_.Display(),
                           .clock = &clock_,
                           .gdi = gdi_,
                           .controls = [&](UserInterface& u, Gdi&,
                                           ControlHost& host) -> std::unique_ptr<BuiltInControls> {
                             host_given = &host;
                             return std::make_unique<ForwardedControls>(u, calls);
                           }});
  // The cast selects the ControlHost part of the object, whose address may differ from the
  // object's own, before the two are compared.
  EXPECT_EQ(host_given, static_cast<ControlHost*>(ui.get()));
  WindowCreation w;
  // The class was registered as "BUTTON": class names must match whatever their case.
  w.ClassName = "button";
  w.Width = w.Height = 10;
  EXPECT_TRUE(ui->CreateWindowEx(w).has_value());
  Msg m;
  EXPECT_TRUE(ui->IsDialogMessage({}, m));
  base::Result<Hmenu> menu = ui->CreatePopupMenu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_TRUE(ui->AppendMenu(*menu, kMfString, 1, "Quitter"));
  EXPECT_EQ(ui->TrackPopupMenu(*menu, kTpmReturnCmd, 0, 0, {}), 9);
  EXPECT_EQ(ui->MessageBox({}, "Continuer ?", "Assistance", kMbYesNo), kIdYes);
  // The exact list also proves that registration came first and happened once. Creating and
  // tracking the menu leave no entry; their return values are checked instead.
  EXPECT_EQ(calls, (std::vector<std::string>{"RegisterClasses", "IsDialogMessage",
                                             "AppendMenu Quitter", "MessageBox Continuer ?"}));
}

TEST_F(ControlHostTest, TheAppIconIsFoundOnceRegisteredAndShownByTheWindowsOfItsClasses) {
  EXPECT_FALSE(IsSet(ui_->LoadIcon(ui_->GetModuleHandle(), "APP")));
  EXPECT_EQ(ui_->LoadStandardIcon(kIdiApplication), Hicon{kIdiApplication});
  // A 2 x 1 image: an opaque red pixel, a half-transparent blue one.
  RegisterAppIcon(2, 1, {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0x80});
  const Hicon icon = ui_->LoadIcon(ui_->GetModuleHandle(), "APP");
  ASSERT_TRUE(IsSet(icon));
  EXPECT_FALSE(IsSet(ui_->LoadIcon(ui_->GetModuleHandle(), "OTHER")));
  WindowClass c;
  c.Name = "WithIcon";
  c.Icon = icon;
  ASSERT_TRUE(ui_->RegisterClassEx(c).has_value());
  WindowCreation w;
  w.ClassName = "WithIcon";
  w.Width = w.Height = 10;
  base::Result<Hwnd> hwnd = ui_->CreateWindowEx(w);
  ASSERT_TRUE(hwnd.has_value());
  Sync();
  const std::string value = Property(ui_->XWindowOf(*hwnd), Atom("_NET_WM_ICON"));
  // Four 32-bit words: width, height, then the two pixels.
  ASSERT_EQ(value.size(), 16u);
  const auto* words = reinterpret_cast<const std::uint32_t*>(value.data());
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 1u);
  // The bytes given as red, green, blue, alpha come out as one word with alpha on top: FF 00 00 FF
  // becomes 0xFFFF0000, and 00 00 FF 80 becomes 0x800000FF.
  EXPECT_EQ(words[2], 0xFFFF0000u);
  EXPECT_EQ(words[3], 0x800000FFu);
  EXPECT_TRUE(Property(ui_->XWindowOf(Create(0, {0, 0, 5, 5})), Atom("_NET_WM_ICON")).empty());
}

}  // namespace
}  // namespace vls::platform
