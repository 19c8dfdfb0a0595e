// The pressed state of an owner-drawn push button and when it clicks: pressed while the left
// button is held with the pointer inside, or while Space is held; a click on a release inside
// after a press inside, or on Space up after Space down. A disabled button never presses. Pure:
// the window procedure feeds it its messages and carries the reactions out.
#pragma once

#include <cstdint>

namespace vls::platform {

// What the window procedure does after an event, in this order: release the capture, take
// the capture or the focus, redraw the pressed state, then send BN_CLICKED.
struct ButtonReaction {
  bool release_capture = false;
  bool capture = false;
  bool take_focus = false;
  bool redraw = false;  // the pressed look changed: WM_DRAWITEM with ODA_SELECT
  bool click = false;
  friend bool operator==(const ButtonReaction&, const ButtonReaction&) = default;
};

class ButtonState {
 public:
  bool Selected() const { return (mouse_down_ && inside_) || space_down_; }

  ButtonReaction MouseDown(bool enabled);  // inside the button (a double click counts too)
  ButtonReaction MouseMove(bool inside);
  ButtonReaction MouseUp(bool inside);
  ButtonReaction SpaceDown(bool enabled);
  ButtonReaction SpaceUp();
  // The capture taken away, the focus lost or the button disabled: any press ends unclicked.
  ButtonReaction Cancel();

 private:
  ButtonReaction Changed(bool was_selected, ButtonReaction r) const;

  bool mouse_down_ = false;
  bool inside_ = false;
  bool space_down_ = false;
};

// The DRAWITEMSTRUCT state bits: ODS_SELECTED, ODS_DISABLED, ODS_FOCUS, and ODS_NOFOCUSRECT
// while the top-level window hides its focus cues.
std::uint32_t ButtonItemState(bool selected, bool enabled, bool focused, bool cues_hidden);

}  // namespace vls::platform
