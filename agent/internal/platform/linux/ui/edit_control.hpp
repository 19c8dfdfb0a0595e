// The "EDIT" class: one or several lines of text typed, selected with the keys and the mouse,
// pasted, copied and cut over the CLIPBOARD, limited in UTF-16 units, with margins, a cue
// banner, a blinking caret, the parent's colours (WM_CTLCOLOREDIT, or WM_CTLCOLORSTATIC when
// disabled or read-only) and the EN_ notices. The text and its layout are edit_model.hpp's
// and edit_layout.hpp's; this is the window procedure around them.
//
// A single-line edit always scrolls sideways and a multi-line one always downwards, as
// ES_AUTOHSCROLL and ES_AUTOVSCROLL ask (the program's edits all have them; without them
// Windows would refuse text beyond the view instead).
//
// The text messages carry UTF-16, as the W messages of Windows do: WM_SETTEXT's lParam and
// EM_SETCUEBANNER's point to a NUL-terminated UTF-16 string, WM_GETTEXT fills a buffer of
// wParam UTF-16 units (its NUL included) and answers the units copied, WM_GETTEXTLENGTH
// answers the length in units.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/ui/control_windows.hpp"
#include "agent/internal/platform/linux/ui/edit_keys.hpp"
#include "agent/internal/platform/linux/ui/edit_layout.hpp"
#include "agent/internal/platform/linux/ui/edit_model.hpp"

namespace vls::platform {

class EditControl {
 public:
  static constexpr const char* kClassName = "EDIT";
  static constexpr std::uint32_t kBlinkMs = 530;  // Windows' caret blink time
  static constexpr std::uint32_t kCueColor = 0x6D6D6D;
  static constexpr int kWheelLines = 3;  // lines per notch of the wheel

  explicit EditControl(ControlServices services) : s_(services) {}

  LResult Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l);
  // The text of `hwnd` now, for a thread other than its own (which Windows answers by sending
  // WM_GETTEXT to the window's thread); none before the edit's first message.
  std::optional<std::u16string> TextOf(Hwnd hwnd);

 private:
  struct State {
    bool ready = false;
    std::uint32_t style = 0;
    EditModel model{false, false};
    EditCharInput chars;
    Hfont font{};
    std::int32_t left_margin = 1;
    std::int32_t right_margin = 1;
    std::u16string cue;
    bool cue_while_focused = false;
    std::vector<EditLine> lines{EditLine{}};
    std::int32_t scroll_x = 0;   // single line: pixels scrolled
    std::int32_t centre_x = 0;   // single line with ES_CENTER: the text's shift into the middle
    std::size_t first_line = 0;  // several lines: the first one shown
    std::int32_t line_height = 16;
    bool focused = false;
    bool caret_shown = false;
    std::uint64_t blink_timer = 0;
    WinRect caret_rect;
    bool dragging = false;
    // The model's text as other threads read it, kept at each change.
    std::mutex shared_mu;
    std::u16string shared_text;
  };

  // A DC with the edit's font selected, for measuring: a memory DC, or the paint DC given.
  class Measurer {
   public:
    Measurer(ControlServices& s, Hfont font, Hdc paint_dc = Hdc{});
    ~Measurer();
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;
    std::int32_t Width(std::u16string_view text);
    std::int32_t LineHeight();
    MeasureText Function() {
      return [this](std::u16string_view t) { return Width(t); };
    }

   private:
    ControlServices& s_;
    Hdc dc_{};
    bool own_dc_;
  };

  State& Ready(Hwnd hwnd, State& state);
  bool ReadOnly(const State& st) const { return (st.style & kEsReadOnly) != 0; }
  bool Multiline(const State& st) const { return (st.style & kEsMultiline) != 0; }
  // Where a single line's text starts in client coordinates (margin, centring and scroll).
  std::int32_t LineX(const State& st) const { return st.left_margin + st.centre_x - st.scroll_x; }

  // The lines and the line height for the text, size and font of now (the scroll kept).
  void Layout(Hwnd hwnd, State& st, Measurer& m);
  void Layout(Hwnd hwnd, State& st);
  // The layout, and the scroll that shows the caret, after a change or a move.
  void Reflow(Hwnd hwnd, State& st);
  std::size_t VisibleLines(Hwnd hwnd, const State& st);
  // The caret's place in client coordinates (its top-left corner).
  WinPoint CaretPoint(const State& st, Measurer& m);
  std::size_t PositionAt(Hwnd hwnd, State& st, std::int32_t x, std::int32_t y);

  void Paint(Hwnd hwnd, State& st);
  void DrawLine(Hdc dc, const State& st, const EditLine& line, WinPoint at, Measurer& m);
  void DrawRun(Hdc dc, std::u16string_view text, WinPoint at, std::int32_t bottom);

  // The model's text to where other threads read it.
  void Share(State& st);
  // After a change the user made or WM_SETTEXT: repaint and the notices.
  void Changed(Hwnd hwnd, State& st, const EditChange& change);
  // After a move of the caret: keep it in view, shown, and repaint.
  void Moved(Hwnd hwnd, State& st);
  void Command(Hwnd hwnd, State& st, const EditKey& key, bool ctrl);
  void MoveVertically(Hwnd hwnd, State& st, int lines, bool extend);
  void Copy(State& st);
  void Paste(Hwnd hwnd, State& st);

  void FocusGained(Hwnd hwnd, State& st);
  void FocusLost(Hwnd hwnd, State& st);
  void Blink(Hwnd hwnd);

  ControlServices s_;
  WindowStates<State> states_;
};

}  // namespace vls::platform
