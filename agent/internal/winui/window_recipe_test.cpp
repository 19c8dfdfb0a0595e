#include "agent/internal/winui/window_recipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

platform::LResult Proc(platform::Hwnd, std::uint32_t, platform::WParam, platform::LParam) {
  return 42;
}

TEST(RegisterWindowClassTest, OnceWithTheAppIconTheArrowAndNoBrush) {
  FakeKit f;
  f.ui.SetAppIcon(true);
  ASSERT_FALSE(RegisterWindowClass(f.kit, "VelistoHelpForm", Proc));
  EXPECT_THAT(f.CallsOf("RegisterClassEx"),
              ElementsAre("RegisterClassEx \"VelistoHelpForm\" 0x0 4194304 " +
                          H(platform::kFakeAppIcon) + " 32512 0"));
  const auto c = f.ui.ClassOf("VelistoHelpForm");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Proc);
  EXPECT_EQ(c->Proc(platform::Hwnd{}, 0, 0, 0), 42);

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
  EXPECT_EQ(f.ui.ClassOf("VelistoSessionUI")->Icon, static_cast<platform::Hicon>(32512));
}

TEST(RegisterWindowClassTest, AFailureIsWrappedAndTriedAgain) {
  FakeKit f;
  f.gdi.Log().FailOn("RegisterClassEx", platform::kErrorNotEnoughMemory);
  const base::Error err = RegisterWindowClass(f.kit, "VelistoReboot", Proc);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("RegisterClassEx: "));
  EXPECT_EQ(platform::CodeOf(err), platform::kErrorNotEnoughMemory);

  f.gdi.Log().ClearFailures();
  EXPECT_FALSE(RegisterWindowClass(f.kit, "VelistoReboot", Proc));
  EXPECT_EQ(f.Count("RegisterClassEx"), 2);
}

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
  EXPECT_EQ(f.Count("DwmSetWindowAttribute"), 0);
}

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
    EXPECT_EQ(buttons.Get(b.Hwnd), &b);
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
  const base::Error err = AddButton(f.kit, parent, buttons, b, ButtonSpec{.Id = 1}, Font{}, 1);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith("CreateWindowEx: "));
  EXPECT_EQ(b.Hwnd, platform::Hwnd{});
  EXPECT_EQ(buttons.Get(platform::Hwnd{}), nullptr);
  EXPECT_EQ(f.Count("MoveWindow"), 0);
}

}  // namespace
}  // namespace vls::winui
