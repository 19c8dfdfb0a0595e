// The faces of the owner-drawn push buttons: four kinds (primary, secondary, choice card,
// danger) with hover, pressed, disabled and focus states.
//
// This is the canvas half of a button's drawing. The window side (Buttons, button_registry.hpp:
// the registry of a window's buttons, hover tracking, the cursor and the answer to the
// draw-item notice) renders an item canvas the size of the control filled with the window
// background, calls PaintButton on it, copies the canvas to the control and then draws the
// button's Text as the returned ButtonCaption says, with the button's own font or the window's
// button font.
//
// Called on the thread of the window owning the button.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/internal/platform/ui_types.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/text_format.hpp"

namespace vls::winui {

// Values outside the four kinds are drawn as kSecondary.
enum class ButtonKind : int { kPrimary = 0, kSecondary = 1, kChoice = 2, kDanger = 3 };

// One owner-drawn push button, made and changed by the window that owns it (the window's
// Buttons registry holds a reference to it).
struct Button {
  platform::Hwnd Hwnd{};  // the button's child window
  ButtonKind Kind = ButtonKind::kPrimary;
  std::string Text;                 // the caption, UTF-8, read at every drawing
  Color Dot;                        // the dot of a choice card
  bool Selected = false;            // the chosen state of a choice card
  std::optional<winui::Font> Font;  // replaces the window's button font when set
  bool hover = false;               // kept by Buttons::Filter only
};

// The state a face is painted in.
struct ButtonState {
  bool Pressed = false;
  bool Disabled = false;
  bool FocusRing = false;
  bool Hovered = false;

  // From the state bits of a draw-item notice (ODS_SELECTED 0x1, ODS_DISABLED 0x4, ODS_FOCUS
  // 0x10, ODS_NOFOCUSRECT 0x200): the focus ring shows with ODS_FOCUS unless ODS_NOFOCUSRECT.
  static ButtonState FromItemState(std::uint32_t itemState, bool hovered);

  friend bool operator==(const ButtonState&, const ButtonState&) = default;
};

// Where and how the caption goes: one line, vertically centred, cut with an ellipsis.
struct ButtonCaption {
  Rect TextRect;
  Color TextColor;
  TextFormat Format = 0;  // alignment | kTextEndEllipsis | kTextSingleLine | kTextVCenter

  friend bool operator==(const ButtonCaption&, const ButtonCaption&) = default;
};

// Paints the face of b onto c, a canvas the size of the whole control (already filled with the
// window background) at scale s. The visible face is the control inset by 3s on every side,
// corner radius 9s; the caption to draw over it is returned.
ButtonCaption PaintButton(Canvas& c, const Button& b, ButtonState state, double s);

}  // namespace vls::winui
