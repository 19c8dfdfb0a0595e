/*
 * Tracks a press by mouse or Space in three flags and tells the caller what to do about each
 * event. The event methods note Selected() before they touch the flags, and Changed compares it
 * with the new value, so a redraw is asked for only when the look flips.
 */
#include "agent/internal/platform/linux/ui/button_state.hpp"

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {

ButtonReaction ButtonState::Changed(bool was_selected, ButtonReaction r) const {
  r.redraw = was_selected != Selected();
  return r;
}

ButtonReaction ButtonState::MouseDown(bool enabled) {
  if (!enabled) return {};
  const bool was = Selected();
  // A second down without an up between them finds the capture already taken and asks only for the
  // focus.
  const bool first = !mouse_down_;
  mouse_down_ = inside_ = true;
  return Changed(was, {.capture = first, .take_focus = true});
}

ButtonReaction ButtonState::MouseMove(bool inside) {
  if (!mouse_down_) return {};
  const bool was = Selected();
  inside_ = inside;
  return Changed(was, {});
}

ButtonReaction ButtonState::MouseUp(bool inside) {
  if (!mouse_down_) return {};
  const bool was = Selected();
  // The click is judged by where the release happened, not by the last move, since moves may not
  // have been reported up to that point.
  const bool pressed_inside = inside;
  mouse_down_ = inside_ = false;
  ButtonReaction r = Changed(was, {.release_capture = true});
  r.click = pressed_inside;
  return r;
}

ButtonReaction ButtonState::SpaceDown(bool enabled) {
  if (!enabled || space_down_) return {};  // a key's repeats press nothing more
  // With the mouse already holding the button pressed, Selected() was true before, so Space then
  // causes no redraw.
  const bool was = Selected();
  space_down_ = true;
  return Changed(was, {});
}

ButtonReaction ButtonState::SpaceUp() {
  if (!space_down_) return {};
  const bool was = Selected();
  space_down_ = false;
  ButtonReaction r = Changed(was, {});
  r.click = true;
  return r;
}

ButtonReaction ButtonState::Cancel() {
  const bool was = Selected();
  // Only a mouse press takes the capture, so cancelling a held Space must not ask to release it.
  // With the flags cleared, a later MouseUp or SpaceUp returns an empty reaction and cannot click.
  const bool had_mouse = mouse_down_;
  mouse_down_ = inside_ = space_down_ = false;
  return Changed(was, {.release_capture = had_mouse});
}

std::uint32_t ButtonItemState(bool selected, bool enabled, bool focused, bool cues_hidden) {
  std::uint32_t state = 0;
  if (selected) state |= kOdsSelected;
  if (!enabled) state |= kOdsDisabled;
  if (focused) state |= kOdsFocus;
  if (cues_hidden) state |= kOdsNoFocusRect;
  return state;
}

}  // namespace vls::platform
