#include "agent/internal/winui/buttons.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/internal/winui/canvas_for_tests.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {
namespace {

constexpr TextFormat kOneLine = kTextEndEllipsis | kTextSingleLine | kTextVCenter;

ButtonState State(bool pressed, bool disabled, bool hovered, bool focus = false) {
  return ButtonState{
      .Pressed = pressed, .Disabled = disabled, .FocusRing = focus, .Hovered = hovered};
}

TEST(ButtonStateTest, FromTheDrawItemStateBits) {
  struct Case {
    std::uint32_t bits;
    bool hovered;
    ButtonState want;
  } cases[] = {
      {0x0, false, State(false, false, false)},
      {0x1, true, State(true, false, true)},
      {0x4, false, State(false, true, false)},
      {0x10, false, State(false, false, false, true)},
      {0x210, false, State(false, false, false, false)},  // no focus rectangle asked
      {0x200, false, State(false, false, false)},
      {0x15, false, State(true, true, false, true)},
      {0xFFFFFDFF, true, State(true, true, true, true)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ButtonState::FromItemState(k.bits, k.hovered), k.want) << std::hex << k.bits;
  }
}

struct Painted {
  Canvas canvas;
  ButtonCaption caption;
};

// The face of one button of a 120 x 40 face at scale s, on a control 3s larger on every side.
Painted Draw(ButtonKind kind, ButtonState st, bool selected = false, double s = 1) {
  Button b{.Kind = kind, .Text = "Accepter", .Dot = DotRed, .Selected = selected};
  Canvas c = Filled(static_cast<int>(120 * s + 6 * s), static_cast<int>(40 * s + 6 * s), White);
  const ButtonCaption caption = PaintButton(c, b, st, s);
  return {std::move(c), caption};
}

TEST(PaintButtonTest, CaptionColourPlaceAndFormat) {
  const Rect face{3, 3, 120, 40};
  const Rect choiceText{35, 3, 82, 40};  // F.X + 32, F.W - 38
  const ButtonState none, disabled = State(false, true, false), hovered = State(false, false, true);
  struct Case {
    int kind;
    bool selected;
    ButtonState st;
    ButtonCaption want;
  } cases[] = {
      {0, false, none, {face, White, kTextCenter | kOneLine}},
      {0, false, disabled, {face, White, kTextCenter | kOneLine}},
      {1, false, none, {face, Ink, kTextCenter | kOneLine}},
      {1, false, disabled, {face, kHoverLine, kTextCenter | kOneLine}},
      {3, false, hovered, {face, Danger, kTextCenter | kOneLine}},
      {3, false, State(false, true, true), {face, kHoverLine, kTextCenter | kOneLine}},
      {2, false, none, {choiceText, Ink, kTextLeft | kOneLine}},
      {2, true, none, {choiceText, AccentDark, kTextLeft | kOneLine}},
      {2, true, disabled, {choiceText, Muted, kTextLeft | kOneLine}},
      {7, false, none, {face, Ink, kTextCenter | kOneLine}},  // drawn as secondary
      {-1, false, none, {face, Ink, kTextCenter | kOneLine}},
  };
  for (const Case& k : cases) {
    const Painted p = Draw(static_cast<ButtonKind>(k.kind), k.st, k.selected);
    EXPECT_EQ(p.caption, k.want) << k.kind << " selected " << k.selected;
  }
  EXPECT_EQ(kTextCenter | kOneLine, 0x8025u);
  // At scale 1.5 the face is (4.5, 4.5, 180, 60) and the choice text starts 48 further right.
  EXPECT_EQ(Draw(ButtonKind::kPrimary, none, false, 1.5).caption.TextRect,
            (Rect{4.5, 4.5, 180, 60}));
  EXPECT_EQ(Draw(ButtonKind::kChoice, none, false, 1.5).caption.TextRect,
            (Rect{52.5, 4.5, 123, 60}));
}

TEST(PaintButtonTest, OutlinedFillAndBorderPerState) {
  // Probes: the face's middle (fill) and its aligned top edge (border, 1 pixel).
  struct Case {
    int kind;
    ButtonState st;
    Color fill, border;
  } cases[] = {
      {1, State(false, false, false), White, LineStrong},
      {1, State(false, false, true), kSecondaryHover, kHoverLine},
      {1, State(true, false, true), kPressedFill, LineStrong},
      {1, State(false, true, true), kSecondaryHover, LineStrong},
      {3, State(false, false, false), White, DangerLine},
      {3, State(false, false, true), DangerBg, kDangerHoverLine},
      {3, State(true, false, true), DangerBg, kDangerHoverLine},  // even while pressed
      {3, State(true, false, false), kPressedFill, DangerLine},
      {3, State(false, true, true), kSecondaryHover, DangerLine},  // disabled wins
      {9, State(false, false, true), kSecondaryHover, kHoverLine},
  };
  for (const Case& k : cases) {
    const Painted p = Draw(static_cast<ButtonKind>(k.kind), k.st);
    EXPECT_EQ(At(p.canvas, 63, 23), k.fill) << k.kind;
    EXPECT_EQ(At(p.canvas, 63, 3), k.border) << k.kind;
    EXPECT_EQ(At(p.canvas, 63, 4), k.fill) << k.kind;
    EXPECT_EQ(At(p.canvas, 63, 1), White) << k.kind;  // nothing outside the face
  }
}

TEST(PaintButtonTest, ChoiceCardFillBorderAndDot) {
  const Color dotHalo{252, 226, 226, 255};  // DotRed at alpha 40 over White
  struct Case {
    bool selected;
    ButtonState st;
    Color fill, border, dotCentre, dotRing;
  } cases[] = {
      {false, State(false, false, false), White, LineStrong, DotRed, dotHalo},
      {false, State(false, false, true), White, kHoverLine, DotRed, dotHalo},
      {false, State(true, false, true), kPressedFill, LineStrong, DotRed,
       Color{241, 217, 221, 255}},  // the halo over the pressed fill
      {true, State(false, false, false), InfoBg, Accent, Accent, Accent},
      {true, State(false, true, false), InfoBg, Accent, Accent, Accent},
  };
  for (const Case& k : cases) {
    const Painted p = Draw(ButtonKind::kChoice, k.st, k.selected);
    EXPECT_EQ(At(p.canvas, 90, 23), k.fill) << k.selected;
    EXPECT_EQ(At(p.canvas, 90, 3), k.border) << k.selected;
    // The dot is centred at (F.X + 17, F.Y + F.H / 2) = (20, 23).
    EXPECT_EQ(At(p.canvas, 19, 19), k.dotCentre) << k.selected;  // 2.9 from the centre
    EXPECT_EQ(At(p.canvas, 19, 16), k.dotRing) << k.selected;    // 6.5 from the centre
  }
  // The selected card's accent border is max(1, 1.5s) wide: half coverage on the second row.
  const Painted sel = Draw(ButtonKind::kChoice, State(false, false, false), true);
  EXPECT_NE(At(sel.canvas, 90, 4), InfoBg);
  EXPECT_NE(At(sel.canvas, 90, 4), Accent);
  EXPECT_EQ(At(sel.canvas, 90, 5), InfoBg);
  // A selected card shows the check, whatever its state.
  const Painted off = Draw(ButtonKind::kChoice, State(false, true, false), true);
  EXPECT_EQ(At(off.canvas, 18, 24), White);  // on the check's first stroke
}

TEST(PaintButtonTest, PrimaryGradientShadowAndStates) {
  const Rect face{3, 3, 120, 40};
  struct Case {
    ButtonState st;
    Color c1, c2;
    bool shadow;
  } cases[] = {
      {State(false, false, false), Accent, Indigo, true},
      {State(false, false, true), Mix(Accent, White, 0.1), Mix(Indigo, White, 0.1), true},
      {State(true, false, false), Mix(Accent, HeaderTop, 0.22), Mix(Indigo, HeaderTop, 0.22), true},
      {State(true, false, true), Mix(Accent, HeaderTop, 0.22), Mix(Indigo, HeaderTop, 0.22),
       true},  // pressed wins over hovered
      {State(true, true, true), kDisabledPrimary, kDisabledPrimary, false},
  };
  for (const Case& k : cases) {
    const Painted p = Draw(ButtonKind::kPrimary, k.st);
    const Paint gradient = Linear(face.X, face.Y, face.X + face.W, face.Y + face.H, k.c1, k.c2);
    for (int x : {10, 63, 115}) {
      for (int y : {12, 23, 34}) EXPECT_EQ(At(p.canvas, x, y), gradient(x + 0.5, y + 0.5));
    }
    // Below the face only the shadow (Accent, cast 2 down) changes the background.
    EXPECT_EQ(At(p.canvas, 63, 44) != White, k.shadow);
  }
  EXPECT_EQ(Mix(Accent, HeaderTop, 0.22), (Color{31, 81, 190, 255}));
}

TEST(PaintButtonTest, FocusRingAroundTheFace) {
  // The ring is F grown by 3s - 0.5: from 0.5 to 125.5 at scale 1, Accent at alpha 60.
  const Painted ring = Draw(ButtonKind::kSecondary, State(false, false, false, true));
  EXPECT_EQ(At(ring.canvas, 63, 1), (Color{204, 218, 250, 255}));
  EXPECT_EQ(At(ring.canvas, 63, 3), LineStrong);  // the border is drawn over it
  const Painted plain = Draw(ButtonKind::kSecondary, State(false, false, false));
  EXPECT_EQ(At(plain.canvas, 63, 1), White);
  EXPECT_EQ(At(plain.canvas, 63, 23), At(ring.canvas, 63, 23));
}

}  // namespace
}  // namespace vls::winui
