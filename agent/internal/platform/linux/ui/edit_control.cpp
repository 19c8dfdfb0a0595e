// The edit's messages: text, styles, keys, mouse, focus and the clipboard.
#include "agent/internal/platform/linux/ui/edit_control.hpp"

#include <algorithm>

#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// A null pointer reads as empty text, so WM_SETTEXT with a null lParam clears the edit.
std::u16string_view Utf16Argument(LParam l) {
  const auto* text = reinterpret_cast<const char16_t*>(l);
  return text == nullptr ? std::u16string_view{} : std::u16string_view(text);
}

// GetKeyState sets the top bit of its result while the key is down, which makes it negative.
bool Held(UserInterface& ui, std::uint32_t key) { return ui.GetKeyState(key) < 0; }

}  // namespace

// Sets the edit up on the first message that reaches it. The style is read this once, so a later
// change of the window's style reaches neither st.style nor the model.
EditControl::State& EditControl::Ready(Hwnd hwnd, State& st) {
  if (!st.ready) {
    st.ready = true;
    st.style = s_.host.StyleOf(hwnd);
    st.model = EditModel((st.style & kEsMultiline) != 0, (st.style & kEsUppercase) != 0);
  }
  return st;
}

// The model itself is used without a lock, so other threads get this copy instead. Each change of
// the text has to end up here, or TextOf answers old text.
void EditControl::Share(State& st) {
  std::lock_guard lock(st.shared_mu);
  st.shared_text = st.model.Text();
}

std::optional<std::u16string> EditControl::TextOf(Hwnd hwnd) {
  // The shared pointer keeps the state alive while its text is copied, even if the window's thread
  // forgets it meanwhile.
  const std::shared_ptr<State> st = states_.Find(hwnd);
  if (!st) return std::nullopt;
  std::lock_guard lock(st->shared_mu);
  return st->shared_text;
}

void EditControl::Changed(Hwnd hwnd, State& st, const EditChange& change) {
  // Sent even when nothing changed, as when the limit left no room for what was typed.
  if (change.hit_limit) NotifyParent(s_, hwnd, kEnMaxText);
  if (!change.changed) return;
  // Published before the notices, so a thread the parent wakes from EN_CHANGE already finds the
  // new text.
  Share(st);
  Moved(hwnd, st);
  NotifyParent(s_, hwnd, kEnUpdate);
  NotifyParent(s_, hwnd, kEnChange);
}

void EditControl::Moved(Hwnd hwnd, State& st) {
  Reflow(hwnd, st);
  st.caret_shown = true;  // the caret shows at once where it went, then blinks again
  s_.ui.InvalidateRect(hwnd, nullptr, false);
}

// Keeps the caret's horizontal place: its x is measured on its own line, then turned into the
// nearest position on the target line. The lines are laid out first because both lookups index
// them.
void EditControl::MoveVertically(Hwnd hwnd, State& st, int lines, bool extend) {
  Measurer m(s_, st.font);
  Layout(hwnd, st, m);
  const std::u16string& text = st.model.Text();
  const std::size_t line = LineOfPosition(st.lines, st.model.Caret());
  const auto target = static_cast<std::int64_t>(line) + lines;
  if (target < 0 || target >= static_cast<std::int64_t>(st.lines.size())) return;
  const std::int32_t x = XOfPosition(text, st.lines[line], st.model.Caret(), m.Function());
  st.model.MoveCaret(PositionAtX(text, st.lines[static_cast<std::size_t>(target)], x, m.Function()),
                     extend);
}

// With no selection the clipboard keeps what it held.
void EditControl::Copy(State& st) {
  if (st.model.HasSelection()) s_.host.SetClipboardText(base::DecodeUTF16(st.model.SelectedText()));
}

void EditControl::Paste(Hwnd hwnd, State& st) {
  if (ReadOnly(st)) return;
  const std::optional<std::string> text = s_.host.ClipboardText();
  if (text) Changed(hwnd, st, st.model.ReplaceSelection(base::EncodeUTF16(*text)));
}

// Carries out a decoded key on the model. Text changes go through Changed, which tells the parent;
// plain moves only need the Moved at the end. kNone and kCopy return early, since neither moves
// the caret.
void EditControl::Command(Hwnd hwnd, State& st, const EditKey& key, bool ctrl) {
  EditModel& model = st.model;
  const bool multiline = Multiline(st);
  switch (key.command) {
    case EditCommand::kNone:
      return;
    case EditCommand::kLeft:
      model.Left(key.extend);
      break;
    case EditCommand::kRight:
      model.Right(key.extend);
      break;
    case EditCommand::kUp:
    case EditCommand::kDown: {
      const bool up = key.command == EditCommand::kUp;
      if (!multiline) {  // one line: Up and Down move like Left and Right
        up ? model.Left(key.extend) : model.Right(key.extend);
      } else {
        MoveVertically(hwnd, st, up ? -1 : 1, key.extend);
      }
      break;
    }
    case EditCommand::kHome:
    case EditCommand::kEnd: {
      const bool home = key.command == EditCommand::kHome;
      std::size_t target = home ? 0 : model.Text().size();
      // Without Ctrl, Home and End stay on the caret's line as wrapped on screen, not on the
      // paragraph; with Ctrl they go to the ends of the text.
      if (multiline && !ctrl) {
        Layout(hwnd, st);
        const EditLine& line = st.lines[LineOfPosition(st.lines, model.Caret())];
        target = home ? line.start : line.end;
      }
      model.MoveCaret(target, key.extend);
      break;
    }
    case EditCommand::kDelete:
      if (!ReadOnly(st)) Changed(hwnd, st, model.Delete());
      break;
    case EditCommand::kSelectAll:
      model.SelectAll();
      break;
    case EditCommand::kCopy:
      Copy(st);
      return;
    case EditCommand::kCut:
      // Copies before deleting, as the deletion takes the selection away. A read-only edit stops
      // after the copy.
      Copy(st);
      // The Delete key uses the same model call, so the selection test keeps a cut with nothing
      // selected from acting as that key.
      if (!ReadOnly(st) && model.HasSelection()) Changed(hwnd, st, model.Delete());
      break;
    case EditCommand::kPaste:
      Paste(hwnd, st);
      break;
  }
  Moved(hwnd, st);
}

void EditControl::FocusGained(Hwnd hwnd, State& st) {
  st.focused = true;
  st.caret_shown = true;
  // A second focus message would otherwise overwrite the timer's id and leave the first timer
  // running with no way to stop it.
  if (st.blink_timer != 0) s_.host.StopControlTimer(st.blink_timer);
  // The callback keeps the handle, not the state, and looks the state up on each tick; a late tick
  // after destruction finds none.
  st.blink_timer = s_.host.StartControlTimer(hwnd, kBlinkMs, [this, hwnd] { Blink(hwnd); });
  s_.ui.InvalidateRect(hwnd, nullptr, false);
  NotifyParent(s_, hwnd, kEnSetFocus);
}

void EditControl::FocusLost(Hwnd hwnd, State& st) {
  st.focused = false;
  st.dragging = false;
  if (st.blink_timer != 0) s_.host.StopControlTimer(st.blink_timer);
  st.blink_timer = 0;
  s_.ui.InvalidateRect(hwnd, nullptr, false);
  NotifyParent(s_, hwnd, kEnKillFocus);
}

void EditControl::Blink(Hwnd hwnd) {
  const std::shared_ptr<State> st = states_.Find(hwnd);
  if (!st || !st->focused) return;
  st->caret_shown = !st->caret_shown;
  // Repaints just the rectangle that the last paint stored for the caret.
  s_.ui.InvalidateRect(hwnd, &st->caret_rect, false);
}

LResult EditControl::Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  if (message == kWmNcDestroy) {
    // The timer's id lives in the state, so the timer is stopped before the state is forgotten.
    if (const std::shared_ptr<State> st = states_.Find(hwnd); st && st->blink_timer != 0) {
      s_.host.StopControlTimer(st->blink_timer);
    }
    states_.Forget(hwnd);
    return s_.ui.DefWindowProc(hwnd, message, w, l);
  }
  // This reference holds the state until the message is done, even if a parent destroys the window
  // while handling a notice sent from here.
  const std::shared_ptr<State> state = states_.Of(hwnd);
  State& st = Ready(hwnd, *state);
  switch (message) {
    case kWmCreate: {
      const auto* create = reinterpret_cast<const CreateStruct*>(l);
      if (create != nullptr && create->Name != nullptr) {
        (void)st.model.SetText(create->Name);
        // Shares the text without going through Changed, so the parent gets no notice while the
        // edit is being created.
        Share(st);
        Reflow(hwnd, st);
      }
      return 0;
    }
    case kWmSetText:
      (void)st.model.SetText(Utf16Argument(l));
      // The old scroll belongs to the old text, so the new text is shown from its start as far as
      // the caret allows.
      st.scroll_x = 0;
      st.first_line = 0;
      // Windows tells the parent even when the text is the same.
      Changed(hwnd, st, EditChange{.changed = true});
      return 1;
    case kWmGetText: {
      auto* buffer = reinterpret_cast<char16_t*>(l);
      if (buffer == nullptr || w == 0) return 0;
      // One unit is kept for the NUL: with w = 5 and seven units of text, four are copied and 4 is
      // returned.
      const std::size_t n = std::min<std::size_t>(st.model.Text().size(), w - 1);
      std::copy_n(st.model.Text().data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LResult>(n);
    }
    case kWmGetTextLength:
      return static_cast<LResult>(st.model.Text().size());
    case kEmLimitText:
      st.model.SetLimit(w);
      return 0;
    case kEmSetMargins:
      // The left margin is in the low word and the right in the high word: l = 0x00050003 with
      // both flags sets 3 and 5. A margin whose flag is missing stays as it was.
      if (w & kEcLeftMargin) st.left_margin = LoWord(static_cast<std::uintptr_t>(l));
      if (w & kEcRightMargin) st.right_margin = HiWord(static_cast<std::uintptr_t>(l));
      Moved(hwnd, st);
      return 0;
    case kEmSetCueBanner:
      st.cue = Utf16Argument(l);
      st.cue_while_focused = w != 0;
      s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 1;
    case kEmSetSel:
      // Narrowed to signed 32 bits so that a -1 in either parameter reaches the model as -1.
      st.model.SetSelection(static_cast<std::int32_t>(w), static_cast<std::int32_t>(l));
      Moved(hwnd, st);
      return 0;
    case kWmSetFont:
      st.font = HandleOf<Hfont>(w);
      Reflow(hwnd, st);
      // A nonzero lParam asks for an immediate redraw; the layout is redone either way.
      if (l != 0) s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    case kWmGetFont:
      return static_cast<LResult>(st.font);
    case kWmSize:
      Moved(hwnd, st);
      return 0;
    case kWmPaint:
      Paint(hwnd, st);
      return 0;
    case kWmEraseBkgnd:
      return 1;  // the paint fills it all
    case kWmGetDlgCode:
      // The lParam may carry the message being asked about, so the answer can depend on the key as
      // well as on the style.
      return EditDlgCode(st.style, reinterpret_cast<const Msg*>(l), Held(s_.ui, kVkControl));
    case kWmSetFocus:
      FocusGained(hwnd, st);
      return 0;
    case kWmKillFocus:
      FocusLost(hwnd, st);
      return 0;
    case kWmEnable:
      s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    case kWmChar:
      if (ReadOnly(st) || !s_.ui.IsWindowEnabled(hwnd)) return 0;
      if (w == kVkBack) {
        Changed(hwnd, st, st.model.Backspace());
      } else if (const auto typed = st.chars.Take(static_cast<char16_t>(w), Multiline(st))) {
        Changed(hwnd, st, st.model.ReplaceSelection(*typed));
      }
      return 0;
    case kWmKeyDown: {
      if (!s_.ui.IsWindowEnabled(hwnd)) return 0;
      const bool ctrl = Held(s_.ui, kVkControl);
      Command(hwnd, st, EditKeyOf(static_cast<std::uint32_t>(w), ctrl, Held(s_.ui, kVkShift)),
              ctrl);
      return 0;
    }
    // Shares the path of the paste key, including its read-only test.
    case kWmPaste:
      Command(hwnd, st, {EditCommand::kPaste}, false);
      return 0;
    case kWmCopy:
      Copy(st);
      return 0;
    case kWmCut:
      Command(hwnd, st, {EditCommand::kCut}, false);
      return 0;
    case kWmLButtonDown:
    case kWmLButtonDblClk:
      if (!s_.ui.IsWindowEnabled(hwnd)) return 0;  // a disabled edit takes no input
      if (s_.ui.GetFocus() != hwnd) s_.ui.SetFocus(hwnd);
      st.model.MoveCaret(PositionAt(hwnd, st, XOfLParam(l), YOfLParam(l)), (w & kMkShift) != 0);
      st.dragging = true;
      // Capture keeps the mouse moves coming once the pointer leaves the edit, so a drag can
      // select past its edges.
      s_.ui.SetCapture(hwnd);
      Moved(hwnd, st);
      return 0;
    case kWmMouseMove:
      if (!st.dragging) return 0;
      st.model.MoveCaret(PositionAt(hwnd, st, XOfLParam(l), YOfLParam(l)), true);
      Moved(hwnd, st);
      return 0;
    case kWmLButtonUp:
      if (st.dragging) {
        st.dragging = false;
        // Another window may have taken the capture since, and that one must not be released.
        if (s_.ui.GetCapture() == hwnd) s_.ui.ReleaseCapture();
      }
      return 0;
    case kWmCaptureChanged:
      st.dragging = false;
      return 0;
    case kWmMouseWheel: {
      if (!Multiline(st)) return s_.ui.DefWindowProc(hwnd, message, w, l);
      const std::size_t visible = VisibleLines(hwnd, st);
      // The furthest scroll that still fills the view: ten lines with four visible give 6, and a
      // text that fits gives 0.
      const auto last_first =
          static_cast<std::int64_t>(st.lines.size() > visible ? st.lines.size() - visible : 0);
      // Multiplies before dividing, so a third of a notch still scrolls one line. A full notch
      // forward takes first_line from 5 to 2.
      const std::int64_t first =
          static_cast<std::int64_t>(st.first_line) - WheelDeltaOf(w) * kWheelLines / kWheelDelta;
      st.first_line = static_cast<std::size_t>(std::clamp<std::int64_t>(first, 0, last_first));
      // Only repaints: Moved would scroll the caret back into view and undo the wheel.
      s_.ui.InvalidateRect(hwnd, nullptr, false);
      return 0;
    }
    case kWmSetCursor:
      // The I-beam is for the client area of this window; the rest is left to the default
      // handling.
      if (HandleOf<Hwnd>(w) == hwnd && LoWord(static_cast<std::uintptr_t>(l)) == kHtClient) {
        s_.ui.SetCursor(s_.ui.LoadCursor(kIdcIBeam));
        return 1;
      }
      return s_.ui.DefWindowProc(hwnd, message, w, l);
    default:
      return s_.ui.DefWindowProc(hwnd, message, w, l);
  }
}

}  // namespace vls::platform
