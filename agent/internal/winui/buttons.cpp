/*
 * Paints button faces onto a canvas and tells the caller how to draw the caption over them.
 * PaintButton computes the face rectangle, draws the focus ring, and hands the face to the painter
 * of the button's kind, which returns the caption colour. It then completes the caption's
 * rectangle and format. Nothing is kept between calls, so the result depends on the arguments
 * alone.
 */
#include "agent/internal/winui/buttons.hpp"

#include <algorithm>

#include "agent/internal/winui/palette.hpp"

namespace vls::winui {

namespace {

constexpr std::uint32_t kItemSelected = 0x1;       // ODS_SELECTED
constexpr std::uint32_t kItemDisabled = 0x4;       // ODS_DISABLED
constexpr std::uint32_t kItemFocus = 0x10;         // ODS_FOCUS
constexpr std::uint32_t kItemNoFocusRect = 0x200;  // ODS_NOFOCUSRECT

// Accent gradient, white text.
Color PaintPrimary(Canvas& c, const Rect& face, double radius, ButtonState st, double s) {
  Color c1 = Accent, c2 = Indigo;
  // Disabled outranks pressed, and pressed outranks hovered.
  if (st.Disabled) {
    c1 = c2 = kDisabledPrimary;
  } else if (st.Pressed) {
    c1 = Mix(Accent, HeaderTop, 0.22);
    c2 = Mix(Indigo, HeaderTop, 0.22);
  } else if (st.Hovered) {
    c1 = Mix(Accent, White, 0.1);
    c2 = Mix(Indigo, White, 0.1);
  }
  // Drawn before the face, which then covers all but the part showing around it.
  if (!st.Disabled) c.Shadow(WithAlpha(Accent, 70), face.Offset(0, 2 * s), radius, 5 * s);
  // The gradient runs from the face's top left corner to its bottom right.
  c.FillRoundRectFn(face, radius, Linear(face.X, face.Y, face.X + face.W, face.Y + face.H, c1, c2));
  return White;
}

// A radio-like card: a coloured dot (a check once selected) and left-aligned text.
Color PaintChoice(Canvas& c, const Button& b, const Rect& face, double radius, ButtonState st,
                  double s) {
  Color fill = White, border = LineStrong;
  double width = 1;
  // Selection hides the pressed and hovered looks.
  if (b.Selected) {
    fill = InfoBg;
    border = Accent;
    // 1.5 wide at scale 1, and never below 1 at smaller scales.
    width = std::max(1.0, 1.5 * s);
  } else if (st.Pressed) {
    fill = kPressedFill;
  } else if (st.Hovered) {
    border = kHoverLine;
  }
  c.FillRoundRect(fill, face, radius);
  c.StrokeRoundRect(border, face, radius, width);

  // For the face (3, 3, 120, 40) at scale 1 the centre is (20, 23).
  const double cx = face.X + 17 * s, cy = face.Y + face.H / 2;
  if (b.Selected) {
    c.FillCircle(Accent, cx, cy, 8 * s);
    c.Check(White, cx, cy, 9 * s, 1.6 * s);
  } else {
    c.FillCircle(WithAlpha(b.Dot, 40), cx, cy, 8.5 * s);
    c.FillCircle(b.Dot, cx, cy, 5 * s);
  }
  if (st.Disabled) return Muted;
  return b.Selected ? AccentDark : Ink;
}

// White and outlined; the danger kind in red.
Color PaintOutlined(Canvas& c, bool danger, const Rect& face, double radius, ButtonState st) {
  Color fill = White, border = LineStrong;
  if (st.Disabled) {
    fill = kSecondaryHover;
  } else if (st.Pressed) {
    fill = kPressedFill;
  } else if (st.Hovered) {
    fill = kSecondaryHover;
    border = kHoverLine;
  }
  // Runs after the state choice and overrides it: a danger button both pressed and hovered gets
  // the hover fill, while a disabled one keeps its fill and changes only its border.
  if (danger) {
    border = DangerLine;
    if (st.Hovered && !st.Disabled) {
      fill = DangerBg;
      border = kDangerHoverLine;
    }
  }
  c.FillRoundRect(fill, face, radius);
  c.StrokeRoundRect(border, face, radius, 1);
  if (st.Disabled) return kHoverLine;
  return danger ? Danger : Ink;
}

}  // namespace

ButtonState ButtonState::FromItemState(std::uint32_t itemState, bool hovered) {
  // Bits 0x210 give no ring, as 0x200 cancels 0x10; other bits are ignored.
  return ButtonState{
      .Pressed = (itemState & kItemSelected) != 0,
      .Disabled = (itemState & kItemDisabled) != 0,
      .FocusRing = (itemState & kItemFocus) != 0 && (itemState & kItemNoFocusRect) == 0,
      .Hovered = hovered,
  };
}

ButtonCaption PaintButton(Canvas& c, const Button& b, ButtonState state, double s) {
  // At scale 1 a 126 x 46 canvas gives the face (3, 3, 120, 40).
  const Rect face{3 * s, 3 * s, c.W() - 6 * s, c.H() - 6 * s};
  const double radius = 9 * s;
  // The negative inset grows the face by 2.5 at scale 1, half a pixel short of the canvas edge.
  // The face painted next covers the middle and leaves a ring.
  if (state.FocusRing) c.FillRoundRect(WithAlpha(Accent, 60), face.Inset(-(3 * s - 0.5)), 12 * s);

  ButtonCaption caption{.TextRect = face, .Format = kTextCenter};
  switch (b.Kind) {
    case ButtonKind::kPrimary:
      caption.TextColor = PaintPrimary(c, face, radius, state, s);
      break;
    case ButtonKind::kChoice:
      caption.TextColor = PaintChoice(c, b, face, radius, state, s);
      // Leaves 32s for the dot and 6s free on the right: 35 to 117 at scale 1.
      caption.TextRect = Rect{face.X + 32 * s, face.Y, face.W - 38 * s, face.H};
      caption.Format = kTextLeft;
      break;
    default:
      caption.TextColor = PaintOutlined(c, b.Kind == ButtonKind::kDanger, face, radius, state);
      break;
  }
  // Added last, because the choice case replaces the whole format.
  caption.Format |= kTextEndEllipsis | kTextSingleLine | kTextVCenter;
  return caption;
}

}  // namespace vls::winui
