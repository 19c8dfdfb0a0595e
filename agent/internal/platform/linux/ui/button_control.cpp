/*
 * Turns the window messages of an owner-drawn push button into events on its press state and
 * carries out the reactions. Proc looks up the window's State, passes the event to state->press
 * and hands the resulting ButtonReaction to Apply, which moves the capture and the focus, redraws
 * and tells the parent about a click. Nothing is painted here: Draw describes the button in a
 * DrawItemStruct and sends it to the parent.
 */
#include "agent/internal/platform/linux/ui/button_control.hpp"

namespace vls::platform {

bool ButtonControl::Inside(Hwnd hwnd, LParam l) {
  return Contains(s_.ui.GetClientRect(hwnd), XOfLParam(l), YOfLParam(l));
}

void ButtonControl::Draw(Hwnd hwnd, const State& state, std::uint32_t action, Hdc dc) {
  const Hwnd parent = s_.ui.GetParent(hwnd);
  if (parent == Hwnd{}) return;
  // A DC fetched here is released at the end; one passed in, such as that of BeginPaint, stays
  // with the caller.
  const bool own_dc = dc == Hdc{};
  if (own_dc) dc = s_.ui.GetDC(hwnd);
  if (dc == Hdc{}) return;
  DrawItemStruct item;
  item.CtlType = kOdtButton;
  item.CtlID = static_cast<std::uint32_t>(s_.ui.GetDlgCtrlID(hwnd));
  item.ItemAction = action;
  item.ItemState =
      ButtonItemState(state.press.Selected(), s_.ui.IsWindowEnabled(hwnd), s_.ui.GetFocus() == hwnd,
                      s_.host.FocusCuesHidden(s_.host.TopLevelOf(hwnd)));
  item.HwndItem = hwnd;
  item.Hdc = dc;
  item.RcItem = s_.ui.GetClientRect(hwnd);
  // The item lives in this stack frame, so the parent may use the pointer only while SendMessage
  // runs.
  s_.ui.SendMessage(parent, kWmDrawItem, item.CtlID,
                    static_cast<LParam>(reinterpret_cast<std::intptr_t>(&item)));
  if (own_dc) s_.ui.ReleaseDC(hwnd, dc);
}

void ButtonControl::Apply(Hwnd hwnd, State& state, const ButtonReaction& r) {
  // Cancel also asks for a release when another window has just taken the capture; the check
  // leaves that window's capture alone.
  if (r.release_capture && s_.ui.GetCapture() == hwnd) s_.ui.ReleaseCapture();
  if (r.capture) s_.ui.SetCapture(hwnd);
  if (r.take_focus && s_.ui.GetFocus() != hwnd) s_.ui.SetFocus(hwnd);
  if (r.redraw) Draw(hwnd, state, kOdaSelect);
  // Last, as the parent's handler may do anything, destroying the button included.
  if (r.click) NotifyParent(s_, hwnd, kBnClicked);
}

LResult ButtonControl::Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  if (message == kWmNcDestroy) {
    // Done before the lookup below, so a dying window's state is dropped and not fetched.
    states_.Forget(hwnd);
    return s_.ui.DefWindowProc(hwnd, message, w, l);
  }
  // Holding the shared_ptr keeps the state alive to the end of this call, even if a click handler
  // destroys the button and the nested WM_NCDESTROY forgets it.
  const std::shared_ptr<State> state = states_.Of(hwnd);
  switch (message) {
    case kWmPaint: {
      PaintStruct ps;
      const Hdc dc = s_.ui.BeginPaint(hwnd, ps);
      if (dc != Hdc{}) Draw(hwnd, *state, kOdaDrawEntire, dc);
      s_.ui.EndPaint(hwnd, ps);
      return 0;
    }
    case kWmEraseBkgnd:
      return 1;  // the parent draws all of it
    case kWmLButtonDown:
    case kWmLButtonDblClk:  // a double click is a second click
      Apply(hwnd, *state, state->press.MouseDown(s_.ui.IsWindowEnabled(hwnd)));
      return 0;
    case kWmMouseMove:
      Apply(hwnd, *state, state->press.MouseMove(Inside(hwnd, l)));
      return 0;
    case kWmLButtonUp:
      Apply(hwnd, *state, state->press.MouseUp(Inside(hwnd, l)));
      return 0;
    case kWmKeyDown:
      if (w == kVkSpace) Apply(hwnd, *state, state->press.SpaceDown(s_.ui.IsWindowEnabled(hwnd)));
      return 0;
    case kWmKeyUp:
      if (w == kVkSpace) Apply(hwnd, *state, state->press.SpaceUp());
      return 0;
    case kWmCaptureChanged:
      // The message names the window that gains the capture; when that is the button itself, the
      // press goes on.
      if (HandleOfLParam<Hwnd>(l) != hwnd) Apply(hwnd, *state, state->press.Cancel());
      return 0;
    case kWmSetFocus:
      Draw(hwnd, *state, kOdaFocus);
      return 0;
    case kWmKillFocus:
      Apply(hwnd, *state, state->press.Cancel());
      // Apply redraws only when the pressed look changes, so the lost focus needs a draw of its
      // own.
      Draw(hwnd, *state, kOdaFocus);
      return 0;
    case kWmEnable:
      if (w == 0) Apply(hwnd, *state, state->press.Cancel());
      s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    case kWmUpdateUiState:
      s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    case kWmGetDlgCode:
      return kDlgcButton;
    case kWmSetFont:
      state->font = HandleOf<Hfont>(w);
      if (l != 0) s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    case kWmGetFont:
      return static_cast<LResult>(state->font);
    default:
      return s_.ui.DefWindowProc(hwnd, message, w, l);
  }
}

}  // namespace vls::platform
