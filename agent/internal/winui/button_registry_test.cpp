/*
 * Checks the button registry against a fake kit whose log records the window and GDI calls. Each
 * test starts from a Registry holding two registered buttons and an emptied log, feeds it messages
 * or draw items, and compares the logged calls and the hover flags. The drawing tests also paint
 * the expected face themselves with PaintButton and compare it byte for byte with what was copied
 * to the control.
 */
#include "agent/internal/winui/button_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Members are initialised in declaration order: f must come first because it makes the windows,
// and parent before the buttons that are its children.
struct Registry {
  FakeKit f;
  platform::Hwnd parent = f.Window(400, 300);
  Button ok{.Hwnd = f.Child(parent, 126, 46), .Kind = ButtonKind::kPrimary, .Text = "OK"};
  Button cancel{.Hwnd = f.Child(parent, 126, 46), .Kind = ButtonKind::kSecondary, .Text = "Non"};
  Buttons buttons;

  Registry() {
    buttons.Add(ok);
    buttons.Add(cancel);
    // Drops the calls made while creating the windows, so that a test sees its own calls alone.
    f.gdi.Log().ClearCalls();
  }
  Msg At(platform::Hwnd hwnd, std::uint32_t message) {
    return Msg{.Hwnd = hwnd, .Message = message};
  }
};

TEST(ButtonsTest, GetFindsTheRecordsByWindow) {
  Registry r;
  EXPECT_EQ(r.buttons.Get(r.ok.Hwnd), &r.ok);
  EXPECT_EQ(r.buttons.Get(r.cancel.Hwnd), &r.cancel);
  EXPECT_EQ(r.buttons.Get(r.parent), nullptr);
  EXPECT_EQ(Buttons{}.Get(r.ok.Hwnd), nullptr);  // a fresh registry is usable
}

// The registry is an unordered map, so the order of the two repaints is not fixed and the matcher
// ignores it.
TEST(ButtonsTest, InvalidateAllRepaintsEveryButton) {
  Registry r;
  r.buttons.InvalidateAll(r.f.kit);
  EXPECT_THAT(r.f.Calls(),
              UnorderedElementsAre("InvalidateRect " + H(r.ok.Hwnd) + " null erase=0",
                                   "InvalidateRect " + H(r.cancel.Hwnd) + " null erase=0"));
}

TEST(ButtonsFilterTest, HoverIsTrackedOnceUntilTheMouseLeaves) {
  Registry r;
  // 24 is the size of the 64-bit TRACKMOUSEEVENT structure and 0x2 is TME_LEAVE.
  const std::string track = "TrackMouseEvent 24 0x2 " + H(r.ok.Hwnd) + " 0";
  const std::string invalidate = "InvalidateRect " + H(r.ok.Hwnd) + " null erase=0";

  r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, platform::kWmMouseMove));
  EXPECT_TRUE(r.ok.hover);
  EXPECT_THAT(r.f.Calls(), ElementsAre(track, invalidate));

  r.f.gdi.Log().ClearCalls();
  // Further moves inside the button find hover already set, so they neither ask for the leave
  // notice again nor repaint.
  for (int i = 0; i < 3; ++i) r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, platform::kWmMouseMove));
  EXPECT_THAT(r.f.Calls(), IsEmpty());

  r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, platform::kWmMouseLeave));
  EXPECT_FALSE(r.ok.hover);
  EXPECT_THAT(r.f.Calls(), ElementsAre(invalidate));

  r.f.gdi.Log().ClearCalls();
  // Entering again after a leave must repeat the request, as the earlier one ended with its
  // notice.
  r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, platform::kWmMouseMove));
  EXPECT_THAT(r.f.Calls(), ElementsAre(track, invalidate));
  EXPECT_FALSE(r.cancel.hover);
}

TEST(ButtonsFilterTest, IgnoresOtherWindowsAndOtherMessages) {
  Registry r;
  // The child is created on the fake kit too, which is why the log is cleared again after it.
  const platform::Hwnd other = r.f.Child(r.parent, 10, 10);
  r.f.gdi.Log().ClearCalls();
  for (std::uint32_t message : {platform::kWmMouseMove, platform::kWmMouseLeave}) {
    r.buttons.Filter(r.f.kit, r.At(other, message));
    r.buttons.Filter(r.f.kit, r.At(r.parent, message));
    // An empty handle, as thread messages carry, must miss in the lookup like any other
    // unregistered window.
    r.buttons.Filter(r.f.kit, r.At(platform::Hwnd{}, message));
  }
  for (std::uint32_t message : {platform::kWmLButtonDown, platform::kWmPaint, platform::kWmTimer}) {
    r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, message));
  }
  EXPECT_THAT(r.f.Calls(), IsEmpty());
  EXPECT_FALSE(r.ok.hover);
}

TEST(ButtonsSetCursorTest, HandOnlyOverAnEnabledRegisteredButton) {
  Registry r;
  // The button stays registered, so the false expected for it below comes from the enabled check
  // and not from the lookup.
  r.f.ui.EnableWindow(r.cancel.Hwnd, false);
  struct Case {
    platform::Hwnd hwnd;
    bool want;
  } cases[] = {
      {r.ok.Hwnd, true},
      {r.cancel.Hwnd, false},  // disabled: the arrow
      {r.parent, false},
      {platform::Hwnd{}, false},
  };
  for (const Case& k : cases) {
    r.f.gdi.Log().ClearCalls();
    EXPECT_EQ(r.buttons.SetCursor(r.f.kit, k.hwnd), k.want) << H(k.hwnd);
    // A refusal must also leave the cursor untouched, since the default handling sets it
    // afterwards.
    EXPECT_EQ(r.f.Count("SetCursor"), k.want ? 1 : 0);
  }
}

// The parent's handle is a real window without a record: Draw must answer false before it touches
// the DC.
TEST(ButtonsDrawTest, AnUnregisteredControlIsNotDrawn) {
  Registry r;
  const platform::DrawItemStruct item{.CtlType = platform::kOdtButton,
                                      .HwndItem = r.parent,
                                      .Hdc = r.f.ui.GetDC(r.parent),
                                      .RcItem = {0, 0, 126, 46}};
  r.f.gdi.Log().ClearCalls();
  EXPECT_FALSE(r.buttons.Draw(r.f.kit, item, White, Font{}, 1));
  EXPECT_THAT(r.f.Calls(), IsEmpty());
}

TEST(ButtonsDrawTest, TheFaceThenTheCaptionInOneCopy) {
  // PaintButton's format lacks 0x800, so the text step has to add it; without DT_NOPREFIX an
  // ampersand in a caption would be taken as a mnemonic mark.
  constexpr TextFormat kCentred = 0x1 | 0x8000 | 0x20 | 0x4 | 0x800;  // + DT_NOPREFIX
  constexpr TextFormat kLeft = 0x8000 | 0x20 | 0x4 | 0x800;
  // These are edges, not sizes: a 126 x 46 control inset by 3 runs from 3 to 123 and from 3 to 43.
  const platform::WinRect face{3, 3, 123, 43};
  // The text is 120 - 38 = 82 wide, so it ends at 35 + 82 = 117.
  const platform::WinRect choice{35, 3, 117, 43};  // F.X + 32, F.W - 38
  struct Case {
    int kind;
    bool selected;
    std::uint32_t item_state;
    bool hover;
    bool own_font;
    std::uint32_t want_colour;
    TextFormat want_format;
    platform::WinRect want_rect;
  } cases[] = {
      {0, false, 0, false, false, White.COLORREF(), kCentred, face},
      {0, false, platform::kOdsDisabled, false, false, White.COLORREF(), kCentred, face},
      {0, false, platform::kOdsSelected, true, false, White.COLORREF(), kCentred, face},
      {0, false, platform::kOdsFocus, false, false, White.COLORREF(), kCentred, face},
      {0, false, platform::kOdsFocus | platform::kOdsNoFocusRect, false, false, White.COLORREF(),
       kCentred, face},
      {1, false, 0, true, false, Ink.COLORREF(), kCentred, face},
      {1, false, platform::kOdsDisabled, false, false, kHoverLine.COLORREF(), kCentred, face},
      {3, false, 0, false, false, Danger.COLORREF(), kCentred, face},
      {3, false, platform::kOdsDisabled, true, false, kHoverLine.COLORREF(), kCentred, face},
      {2, false, 0, false, false, Ink.COLORREF(), kLeft, choice},
      {2, true, 0, false, false, AccentDark.COLORREF(), kLeft, choice},
      {2, true, platform::kOdsDisabled, false, false, Muted.COLORREF(), kLeft, choice},
      {7, false, 0, false, false, Ink.COLORREF(), kCentred, face},  // drawn as secondary
      {0, false, 0, false, true, White.COLORREF(), kCentred, face},
  };
  for (const Case& k : cases) {
    // A fresh registry per case keeps hover, fonts and logged transfers from leaking into the next
    // one.
    Registry r;
    const Font window_font = r.f.kit.NewFont(96, "Segoe UI", 600, 10);
    const Font own_font = r.f.kit.NewFont(96, "Segoe UI", 400, 9.5);
    r.ok.Kind = static_cast<ButtonKind>(k.kind);
    r.ok.Selected = k.selected;
    r.ok.Dot = DotAmber;
    // The ampersand shows whether the caption reaches the text call unchanged.
    r.ok.Text = "Autoriser & continuer";
    if (k.own_font) r.ok.Font = own_font;
    // Hover is set through Filter, as in a real loop, and its calls are cleared below before
    // drawing. Filter does not look at the disabled state, so a disabled button can be hovered
    // too.
    if (k.hover) r.buttons.Filter(r.f.kit, r.At(r.ok.Hwnd, platform::kWmMouseMove));
    const platform::DrawItemStruct item{.CtlType = platform::kOdtButton,
                                        .ItemAction = platform::kOdaDrawEntire,
                                        .ItemState = k.item_state,
                                        .HwndItem = r.ok.Hwnd,
                                        .Hdc = r.f.ui.GetDC(r.ok.Hwnd),
                                        .RcItem = {0, 0, 126, 46}};
    r.f.gdi.Log().ClearCalls();
    const std::string what = std::to_string(k.kind) + " " + std::to_string(k.item_state);

    EXPECT_TRUE(r.buttons.Draw(r.f.kit, item, Background, window_font, 1)) << what;

    EXPECT_EQ(r.f.CallsOf("BitBlt").size(), 1u) << what;
    // Repeats the steps expected of Draw: a canvas of the item's size, the window background, then
    // the face in the same state. Text is absent from it, because the fake records texts apart
    // from the transferred bytes.
    Canvas want = NewCanvas(126, 46);
    want.Fill(Background);
    PaintButton(want, r.ok, ButtonState::FromItemState(k.item_state, k.hover), 1);
    const auto transfers = r.f.gdi.Transfers();
    ASSERT_EQ(transfers.size(), 1u) << what;
    EXPECT_TRUE(std::ranges::equal(transfers[0].Bytes, want.Pix())) << what;

    const auto texts = r.f.gdi.Texts();
    ASSERT_EQ(texts.size(), 1u) << what;
    EXPECT_EQ(texts[0].Text, "Autoriser & continuer");
    EXPECT_EQ(texts[0].TextColor, k.want_colour) << what;
    EXPECT_EQ(texts[0].Format, k.want_format) << what;
    EXPECT_EQ(texts[0].Rect, k.want_rect) << what;
    EXPECT_EQ(texts[0].Font, k.own_font ? own_font.H : window_font.H) << what;
    EXPECT_EQ(texts[0].BkMode, platform::kTransparent);
    EXPECT_NE(texts[0].Dc, item.Hdc);  // drawn off screen, then copied
  }
}

// The item lies at (2, 4) and measures 189 x 69, which is 126 x 46 at scale 1.5.
TEST(ButtonsDrawTest, AtTheItemsPlaceAndScale) {
  Registry r;
  const platform::DrawItemStruct item{.HwndItem = r.cancel.Hwnd,
                                      .Hdc = r.f.ui.GetDC(r.cancel.Hwnd),
                                      .RcItem = {2, 4, 2 + 189, 4 + 69}};
  r.f.gdi.Log().ClearCalls();
  EXPECT_TRUE(r.buttons.Draw(r.f.kit, item, White, Font{}, 1.5));
  EXPECT_THAT(r.f.CallsOf("BitBlt")[0],
              ::testing::StartsWith("BitBlt " + H(item.Hdc) + " 2 4 189 69 "));
  ASSERT_EQ(r.f.gdi.Texts().size(), 1u);
  // Relative to the off-screen canvas, so the item's 2 and 4 are not added. The fractions are cut:
  // 4.5 becomes 4 and 64.5 becomes 64.
  EXPECT_EQ(r.f.gdi.Texts()[0].Rect, (platform::WinRect{4, 4, 184, 64}));  // 4.5 .. 184.5
}

// True means that the control is registered, not that something was drawn; with zero width there
// is nothing to copy.
TEST(ButtonsDrawTest, AnEmptyItemDrawsNothingButIsAnswered) {
  Registry r;
  const platform::DrawItemStruct item{.HwndItem = r.ok.Hwnd, .RcItem = {0, 0, 0, 46}};
  EXPECT_TRUE(r.buttons.Draw(r.f.kit, item, White, Font{}, 1));
  EXPECT_EQ(r.f.Count("BitBlt"), 0);
}

}  // namespace
}  // namespace vls::winui
