/*
 * Checks the window recipe step by step and then as a whole, against a fake kit that logs each
 * system call as a line of text. The single-step tests compare those lines word for word, so the
 * order and format of the arguments matter, and inject failures by call name to see what is left
 * undone. ConsentWindow then joins class, window, buttons and common messages, and its test drives
 * the result through SendMessage. An Error converts to true when it holds a failure, which is why
 * success is asserted with ASSERT_FALSE.
 */
#include "agent/internal/winui/window_recipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"
#include "agent/internal/winui/window_messages.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixed answer 42 lets a test recognise this procedure when it is called through the
// registered class.
platform::LResult Proc(platform::Hwnd, std::uint32_t, platform::WParam, platform::LParam) {
  return 42;
}

TEST(RegisterWindowClassTest, OnceWithTheAppIconTheArrowAndNoBrush) {
  FakeKit f;
  f.ui.SetAppIcon(true);
  ASSERT_FALSE(RegisterWindowClass(f.kit, "VelistoHelpForm", Proc));
  // After the name come the style, module, icon, cursor and background brush, in that order; 32512
  // is the arrow cursor's id and the last 0 the absent brush.
  EXPECT_THAT(f.CallsOf("RegisterClassEx"),
              ElementsAre("RegisterClassEx \"VelistoHelpForm\" 0x0 4194304 " +
                          H(platform::kFakeAppIcon) + " 32512 0"));
  const auto c = f.ui.ClassOf("VelistoHelpForm");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Proc);
  EXPECT_EQ(c->Proc(platform::Hwnd{}, 0, 0, 0), 42);

  // With the log cleared, the repeated registration must leave it empty: not even the icon or
  // cursor is loaded again. Another name still gets its own registration.
  f.gdi.Log().ClearCalls();
  EXPECT_FALSE(RegisterWindowClass(f.kit, "VelistoHelpForm", Proc));
  EXPECT_THAT(f.Calls(), IsEmpty());
  EXPECT_FALSE(RegisterWindowClass(f.kit, "VelistoChats", Proc));
  EXPECT_EQ(f.Count("RegisterClassEx"), 1);
}

TEST(RegisterWindowClassTest, TheStandardIconWithoutTheProgramsOwn) {
  FakeKit f;
  ASSERT_FALSE(RegisterWindowClass(f.kit, "VelistoSessionUI", Proc));
  EXPECT_THAT(f.CallsOf("LoadStandardIcon"), ElementsAre("LoadStandardIcon 32512"));
  // The standard icon and the arrow cursor share the number 32512, so the LoadStandardIcon line
  // above is what shows that the fallback was taken.
  EXPECT_EQ(f.ui.ClassOf("VelistoSessionUI")->Icon, static_cast<platform::Hicon>(32512));
}

TEST(RegisterWindowClassTest, AFailureIsWrappedAndTriedAgain) {
  FakeKit f;
  f.gdi.Log().FailOn("RegisterClassEx", platform::kErrorNotEnoughMemory);
  const base::Error err = RegisterWindowClass(f.kit, "VelistoReboot", Proc);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("RegisterClassEx: "));
  // The system's code must still be readable through the added text, since callers can only tell
  // failures apart by it.
  EXPECT_EQ(platform::CodeOf(err), platform::kErrorNotEnoughMemory);

  f.gdi.Log().ClearFailures();
  EXPECT_FALSE(RegisterWindowClass(f.kit, "VelistoReboot", Proc));
  // Both attempts are logged, the failed one included. A count of 1 would mean that the failure
  // had been remembered as a registration.
  EXPECT_EQ(f.Count("RegisterClassEx"), 2);
}

// The fake screen is 1920 x 1080, so 460 x 521 goes to (1920 - 460) / 2 = 730 and 559 / 2 = 279,
// the half dropped. A window larger than the screen gets a negative origin: (1920 - 2000) / 2 =
// -40. The attribute lists tell the three stylings apart: four calls for a caption, one for
// rounded corners, none for a plain border.
TEST(CreateCentredWindowTest, CentredThenCaptionOrCorners) {
  struct Case {
    std::uint32_t style;
    int w, h;
    std::string want_place;  // x y w h
    std::vector<std::uint32_t> want_attributes;
  } cases[] = {
      {platform::kWsCaption | platform::kWsSysMenu, 460, 521, "730 279 460 521", {20, 35, 36, 34}},
      {platform::kWsPopup, 481, 305, "719 387 481 305", {33}},
      {platform::kWsPopup | platform::kWsBorder, 400, 300, "760 390 400 300", {}},
      {platform::kWsCaption, 2000, 1200, "-40 -60 2000 1200", {20, 35, 36, 34}},
  };
  for (const Case& k : cases) {
    // A new kit for each case, so that the class is registered afresh and no attribute calls carry
    // over.
    FakeKit f;
    ASSERT_FALSE(RegisterWindowClass(f.kit, "VelistoChats", Proc));
    f.gdi.Log().ClearCalls();
    auto hwnd = CreateCentredWindow(f.kit, WindowSpec{.ExStyle = platform::kWsExTopmost,
                                                      .ClassName = "VelistoChats",
                                                      .Title = "Demandes d'assistance",
                                                      .Style = k.style,
                                                      .Width = k.w,
                                                      .Height = k.h,
                                                      .Param = 9});
    ASSERT_TRUE(hwnd) << hwnd.error().message();
    EXPECT_THAT(f.CallsOf("CreateWindowEx"),
                ElementsAre(fmt::format("CreateWindowEx 0x8 \"VelistoChats\" \"Demandes "
                                        "d'assistance\" {} {} 0 0",
                                        platform::HexText(k.style), k.want_place)));
    std::vector<std::uint32_t> attributes;
    for (const std::string& call : f.CallsOf("DwmSetWindowAttribute")) {
      const std::string prefix = "DwmSetWindowAttribute " + H(*hwnd) + " ";
      ASSERT_TRUE(call.starts_with(prefix)) << call;
      // stoul stops at the first character that is not a digit, so only the attribute's number is
      // kept and the value after it is ignored. The list keeps the order of the calls.
      attributes.push_back(std::stoul(call.substr(prefix.size())));
    }
    EXPECT_EQ(attributes, k.want_attributes) << k.want_place;
  }
}

TEST(CreateCentredWindowTest, AFailureIsWrapped) {
  FakeKit f;
  f.gdi.Log().FailOn("CreateWindowEx", platform::kErrorDeviceNotAvailable);
  auto hwnd = CreateCentredWindow(f.kit, WindowSpec{.ClassName = "X", .Style = platform::kWsPopup});
  ASSERT_FALSE(hwnd);
  EXPECT_THAT(hwnd.error().message(), ::testing::StartsWith("CreateWindowEx: "));
  EXPECT_EQ(platform::CodeOf(hwnd.error()), platform::kErrorDeviceNotAvailable);
  // Without a window there is no handle to style, so the failure must return before the caption or
  // corner step.
  EXPECT_EQ(f.Count("DwmSetWindowAttribute"), 0);
}

// The style is child 0x40000000, visible 0x10000000, tab stop 0x00010000 and owner-draw 0xB,
// together 0x5001000B; a group adds 0x00020000. For the first face, x is (158 - 3) * 1.5 = 232.5,
// placed at 233, and the width is (92 + 6) * 1.5 = 147.
TEST(AddButtonTest, AnOwnerDrawnChildAtItsFaceGrownByThreeUnits) {
  struct Case {
    Rect face;
    double s;
    bool group;
    std::string want_style;
    std::string want_place;
  } cases[] = {
      {{158, 308, 92, 40}, 1.5, false, "0x5001000B", "233 458 147 69"},  // 232.5, 457.5
      {{20, 10, 100, 32}, 1, true, "0x5003000B", "17 7 106 38"},
  };
  for (const Case& k : cases) {
    FakeKit f;
    const platform::Hwnd parent = f.Window(400, 400);
    const Font font = f.kit.NewFont(96, "Segoe UI", 600, 10);
    Buttons buttons;
    Button b{.Kind = ButtonKind::kSecondary, .Text = "Annuler"};
    f.gdi.Log().ClearCalls();
    ASSERT_FALSE(AddButton(f.kit, parent, buttons, b,
                           ButtonSpec{.Id = 2, .Face = k.face, .Group = k.group}, font, k.s));
    ASSERT_NE(b.Hwnd, platform::Hwnd{});
    // The registry must return this very object and not a copy, so that later changes to b are
    // seen when it is drawn.
    EXPECT_EQ(buttons.Get(b.Hwnd), &b);
    // The button is created with no position or size; the MoveWindow checked below gives it both.
    EXPECT_THAT(f.CallsOf("CreateWindowEx"),
                ElementsAre("CreateWindowEx 0x0 \"BUTTON\" \"\" " + k.want_style + " 0 0 0 0 " +
                            H(parent) + " 2"));
    EXPECT_THAT(f.CallsOf("SendMessage"),
                ElementsAre(fmt::format("SendMessage {} 0x0030 {} 0", H(b.Hwnd), H(font.H))));
    EXPECT_THAT(f.CallsOf("MoveWindow"),
                ElementsAre("MoveWindow " + H(b.Hwnd) + " " + k.want_place + " repaint=1"));
  }
}

TEST(AddButtonTest, AFailureRegistersNothing) {
  FakeKit f;
  const platform::Hwnd parent = f.Window(400, 400);
  f.gdi.Log().FailOn("CreateWindowEx", platform::kErrorInvalidWindowHandle);
  Buttons buttons;
  Button b;
  // An empty Font will do here, because creation fails before the font is sent.
  const base::Error err = AddButton(f.kit, parent, buttons, b, ButtonSpec{.Id = 1}, Font{}, 1);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("CreateWindowEx: "));
  EXPECT_EQ(b.Hwnd, platform::Hwnd{});
  // b still has the empty handle, so a registration made despite the failure would be found under
  // it.
  EXPECT_EQ(buttons.Get(platform::Hwnd{}), nullptr);
  EXPECT_EQ(f.Count("MoveWindow"), 0);
}

// A window built by the whole recipe, its procedure answering through the common messages.
struct ConsentWindow {
  FakeKit f;
  Buttons buttons;
  Button allow{.Kind = ButtonKind::kPrimary, .Text = "Autoriser"};
  Button refuse{.Kind = ButtonKind::kSecondary, .Text = "Refuser"};
  Font text_font, button_font;
  CommonMessages common;
  platform::Hwnd hwnd{};

  // common is filled before the window is created, because the procedure already receives messages
  // during CreateWindowEx. The buttons come last, as they need the window as their parent. The
  // fonts' 144 DPI and the scale of 1.5 describe the same display, 144 / 96.
  base::Error Open() {
    text_font = f.kit.NewFont(144, f.kit.TextFace(), 400, 10);
    button_font = f.kit.NewFont(144, f.kit.TextFace(), 600, 10);
    common = CommonMessages{.OwnButtons = &buttons, .ButtonFont = &button_font, .Scale = 1.5};
    common.Fonts = {&text_font, &button_font};
    // The procedure captures this, so the object must not move and must outlive the window's
    // messages.
    if (base::Error err = RegisterWindowClass(f.kit, "VelistoSessionUI",
                                              [this](platform::Hwnd h, std::uint32_t message,
                                                     platform::WParam w, platform::LParam l) {
                                                if (auto answer = HandleCommonMessage(
                                                        f.kit, common, h, message, w, l))
                                                  return *answer;
                                                return f.ui.DefWindowProc(h, message, w, l);
                                              })) {
      return err;
    }
    auto created = CreateCentredWindow(f.kit, {.ClassName = "VelistoSessionUI",
                                               .Style = platform::kWsPopup,
                                               .Width = 720,
                                               .Height = 456});
    if (!created) return created.error();
    hwnd = *created;
    if (base::Error err = AddButton(f.kit, hwnd, buttons, allow,
                                    {.Id = 1, .Face = {24, 250, 200, 40}}, button_font, 1.5))
      return err;
    return AddButton(f.kit, hwnd, buttons, refuse, {.Id = 2, .Face = {240, 250, 200, 40}},
                     button_font, 1.5);
  }
};

TEST(WindowRecipeTest, AWholeWindow) {
  ConsentWindow win;
  ASSERT_FALSE(win.Open());
  EXPECT_EQ(win.f.CallsOf("DwmSetWindowAttribute").size(), 1u);  // borderless: round corners

  const platform::Hdc dc = win.f.ui.GetDC(win.allow.Hwnd);
  // The size is that of the allow button: (200 + 6) * 1.5 = 309 by (40 + 6) * 1.5 = 69. The
  // message goes to the parent, which finds the button by HwndItem.
  platform::DrawItemStruct item{.CtlType = platform::kOdtButton,
                                .CtlID = 1,
                                .HwndItem = win.allow.Hwnd,
                                .Hdc = dc,
                                .RcItem = {0, 0, 309, 69}};
  EXPECT_EQ(win.f.ui.SendMessage(win.hwnd, platform::kWmDrawItem, 0,
                                 reinterpret_cast<platform::LParam>(&item)),
            1);
  ASSERT_EQ(win.f.gdi.Texts().size(), 1u);
  EXPECT_EQ(win.f.gdi.Texts()[0].Text, "Autoriser");
  EXPECT_EQ(win.f.gdi.Texts()[0].Font, win.button_font.H);

  win.f.ui.EnableWindow(win.refuse.Hwnd, false);
  // The DefWindowProc counts below start here: the cursor message adds one, the erase is answered
  // without it, and WM_NCDESTROY adds the second after closing the fonts.
  win.f.gdi.Log().ClearCalls();
  EXPECT_EQ(win.f.ui.SendMessage(win.hwnd, platform::kWmSetCursor,
                                 platform::AsWParam(win.refuse.Hwnd), platform::kHtClient),
            0);
  EXPECT_EQ(win.f.Count("DefWindowProc"), 1);  // the arrow over a disabled button
  EXPECT_EQ(win.f.ui.SendMessage(win.hwnd, platform::kWmEraseBkgnd, 0, 0), 1);

  (void)win.f.ui.SendMessage(win.hwnd, platform::kWmNcDestroy, 0, 0);
  EXPECT_EQ(win.f.gdi.LiveFonts(), 0);
  EXPECT_EQ(win.f.Count("DefWindowProc"), 2);
}

}  // namespace
}  // namespace vls::winui
